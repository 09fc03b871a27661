#!/usr/bin/env bash
# Runs names_test.lua as root: the cases where the kernel decides what a
# name is, and what a save keeps, as two users meet them (root and
# nobody, and numbers of users and groups no account has):
#   names.sh LUA BUILD_DIR
# The module and the test files are copied to a stage of our own that
# nobody may read. The sysctls and mounts the cases need are set by the
# test and put back by it; this script puts the sysctls back whatever
# happens. Exit code 77 (skipped) when not run as root.
set -euo pipefail
lua=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd -P)
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED names: needs root (two users, sysctls and mounts)"
  exit 77
fi
for cmd in setpriv setfacl getfacl mount; do
  if ! command -v $cmd >/dev/null; then
    echo "SKIPPED names: $cmd missing (Debian: util-linux, acl)"
    exit 77
  fi
done

stage=$(mktemp -d /tmp/vostel-names-XXXXXX)
sysctls=(fs.protected_symlinks fs.protected_regular)
saved=()
for s in "${sysctls[@]}"; do
  saved+=("$(sysctl -n "$s")")
done
cleanup() {
  local i
  for i in "${!sysctls[@]}"; do
    sysctl -q -w "${sysctls[$i]}=${saved[$i]}" || true
  done
  # Whatever a failed case left mounted under the stage, innermost first.
  { grep -o " $stage/[^ ]*" /proc/self/mounts || true; } | sort -r |
    while read -r m; do umount "$m" || true; done
  rm -rf "$stage"
}
trap cleanup EXIT

mkdir -p "$stage/bin/tests" "$stage/bin/vostel" "$stage/lua" "$stage/work"
cp "$build/vostel.so" "$stage/bin/"
cp "$build/vostel/buffer.so" "$stage/bin/vostel/"
cp "$build/tests/vhost.so" "$build/tests/pngprobe.so" "$stage/bin/tests/"
cp "$here/../lua/run.lua" "$here/../lua/helpers.lua" "$here/names_test.lua" \
  "$stage/lua/"
if [ "$(head -c 2 "$lua")" = "#!" ]; then
  cp "$lua" "$stage/bin/lua"
  lua=$stage/bin/lua
fi
chmod -R a+rX "$stage"

export VOSTEL_NAMES_DIR=$stage/work
export VOSTEL_NAMES_LUA=$lua
"$lua" "$stage/lua/run.lua" "$stage/bin" "$stage/lua/names_test.lua"
