#!/bin/sh
# A module exports its opener alone and is not linked against liblua:
#   check_exports.sh SO [OPENER]    (default luaopen_vostel)
set -eu
so=$1
opener=${2:-luaopen_vostel}
defined=$(nm -D --defined-only "$so" | awk '{print $NF}')
if [ "$defined" != "$opener" ]; then
  echo "exported symbols differ from $opener alone:"
  echo "$defined"
  exit 1
fi
if readelf -d "$so" | grep NEEDED | grep -i lua; then
  echo "the module must not be linked against liblua"
  exit 1
fi
echo "exports: $opener only; no liblua"
