#!/bin/sh
# The writer on a full disk under Wine: a 64 KiB tmpfs, mounted here and
# mapped as a Wine drive, on which replace_test's full disk cases run.
# Needs root to mount; exits 77 (skipped) when it cannot.
#   full_disk.sh WINE REPLACE_TEST_EXE      (WINEPREFIX from the test)
set -u
wine=$1
exe=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: mounting the 64 KiB tmpfs needs root"
  exit 77
fi
disk=$(mktemp -d "${TMPDIR:-/tmp}/vostel-disk.XXXXXX") || exit 1
if ! mount -t tmpfs -o size=64k vostel-disk "$disk" 2>"$disk.err"; then
  echo "SKIPPED: cannot mount a tmpfs here: $(cat "$disk.err")"
  rm -f "$disk.err"
  rmdir "$disk"
  exit 77
fi
rm -f "$disk.err"
devices=$WINEPREFIX/dosdevices
letter=
for l in v w x y u t s r q p; do
  if [ ! -e "$devices/$l:" ] && [ ! -L "$devices/$l:" ]; then
    letter=$l
    break
  fi
done
cleanup() {
  [ -n "$letter" ] && rm -f "$devices/$letter:"
  umount "$disk"
  rmdir "$disk"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
if [ -z "$letter" ]; then
  echo "FAIL no free drive letter in $devices"
  exit 1
fi
ln -s "$disk" "$devices/$letter:"
"$wine" "$exe" "$letter:\\"
