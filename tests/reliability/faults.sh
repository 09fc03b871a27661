#!/usr/bin/env bash
# Runs faults_test.lua on a stage of faults:
#   faults.sh LUA BUILD_DIR [LUA_FOR_KILLED_SAVES]
# - as the unprivileged user nobody when started as root (root ignores
#   permissions), from copies of the module and the test files in a folder
#   of our own, so that the build tree need not be readable by nobody;
# - with a file size limit (RLIMIT_FSIZE) and SIGXFSZ ignored, so that a
#   write past the limit fails with EFBIG instead of killing the process;
# - with a 16 MiB tmpfs to fill, where the mount is allowed.
set -euo pipefail
lua=$1
build=$2
killed_lua=${3:-$1}
here=$(cd "$(dirname "$0")" && pwd -P)
fsize=$((1024 * 1024))

stage=$(mktemp -d /tmp/vostel-faults-XXXXXX)
mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$stage/tmpfs" || true; fi
  chmod -R u+rwx "$stage" 2>/dev/null || true
  rm -rf "$stage"
}
trap cleanup EXIT

mkdir -p "$stage/bin/tests" "$stage/lua" "$stage/work"
cp "$build/vostel.so" "$stage/bin/"
mkdir -p "$stage/bin/vostel"
cp "$build/vostel/buffer.so" "$stage/bin/vostel/"
cp "$build/tests/vhost.so" "$stage/bin/tests/"
cp "$here/../lua/run.lua" "$here/../lua/helpers.lua" "$here/faults_test.lua" \
  "$stage/lua/"
# A wrapper script (the sanitizer build's) is copied too; a binary is used
# where it is.
if [ "$(head -c 2 "$lua")" = "#!" ]; then
  cp "$lua" "$stage/bin/lua"
  lua=$stage/bin/lua
fi

as=()
if [ "$(id -u)" = 0 ]; then
  mkdir "$stage/tmpfs"
  if mount -t tmpfs -o size=16m,mode=0777 vostel-faults "$stage/tmpfs" \
    2>/dev/null; then
    mounted=1
    export VOSTEL_FAULT_TMPFS=$stage/tmpfs
  else
    echo "no tmpfs: mounting is not allowed here"
  fi
  chown -R nobody:nogroup "$stage/work"
  chmod -R a+rX "$stage"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

export VOSTEL_FAULT_DIR=$stage/work
export VOSTEL_FAULT_FSIZE=$fsize
export VOSTEL_FAULT_LUA=$lua
if [ "$killed_lua" != "$1" ]; then
  export VOSTEL_FAULT_LUA=$killed_lua
fi
trap '' XFSZ
ulimit -f $((fsize / 1024))
# The module's trace lines go to standard error, one per save: dropped.
"${as[@]}" "$lua" "$stage/lua/run.lua" "$stage/bin" \
  "$stage/lua/faults_test.lua" 2>/dev/null
