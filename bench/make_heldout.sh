#!/usr/bin/env bash
# Makes png_bench's held-out set: real pictures from Debian packages the
# corpus (make_corpus.sh) does not use, which no choice of the encoder was
# set on. Programs are installed and shown under Xvfb; data packages are
# fetched with apt-get download into a cache outside the source tree (no
# image is ever committed):
#   bench/make_heldout.sh [CACHE_DIR]    (default ~/.cache/vostel-heldout)
# Prints the index file's path; png_bench reads it (png_bench --heldout
# INDEX, the default path when it is there).
#
# Each picture is made at 1920x1080 and 3840x2160 as raw 0xAARRGGBB words,
# as the corpus's are: a terminal (xterm), a spreadsheet (gnumeric), GTK
# and Qt interfaces (gtk-3-examples, qtbase5-examples), a card game
# (aisleriot), a strategy game's map and a layer of its sprites on a
# transparent ground (freeciv-data), a chart on white and one on a
# transparent ground (python3-matplotlib), a map (gmt with its coastline
# and border data), photographs with keyed alpha mattes and an opaque one
# (plasma-workspace-wallpapers), smooth digital art (ukui-wallpapers) and
# already compressed data as pixels (the wallpapers' JPEG files).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vostel-heldout}
mkdir -p "$cache/debs" "$cache/x" "$cache/frames"
cache=$(cd "$cache" && pwd)

# The programs the pictures show, installed as root when missing (others
# may hold the dpkg lock); otherwise the command to run is printed.
programs=(python3-pil python3-matplotlib xvfb xdotool xterm fonts-dejavu-core
  gnumeric gtk-3-examples qtbase5-examples aisleriot gmt gmt-gshhg-low
  gmt-dcw ghostscript tzdata)
missing=()
for p in "${programs[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "As root, run: apt-get install --no-install-recommends" \
      "${missing[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install \
    -y -q --no-install-recommends "${missing[@]}"
fi

# Data only: unpacked, never installed.
packages=(freeciv-data plasma-workspace-wallpapers ukui-wallpapers)
# shellcheck source=bench/debs.sh
. "$here/debs.sh"
unpack_debs "$cache" "${packages[@]}"

# heldout.py imports corpus.py: no bytecode left in the source tree.
PYTHONDONTWRITEBYTECODE=1 exec /usr/bin/python3 "$here/heldout.py" "$cache"
