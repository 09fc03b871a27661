#!/bin/sh
# The module exports luaopen_vostel alone and is not linked against liblua.
set -eu
so=$1
defined=$(nm -D --defined-only "$so" | awk '{print $NF}')
if [ "$defined" != "luaopen_vostel" ]; then
  echo "exported symbols differ from luaopen_vostel alone:"
  echo "$defined"
  exit 1
fi
if readelf -d "$so" | grep NEEDED | grep -i lua; then
  echo "the module must not be linked against liblua"
  exit 1
fi
echo "exports: luaopen_vostel only; no liblua"
