#!/usr/bin/env bash
# Makes png_bench's corpus of real pictures from named Debian packages,
# fetched with apt-get download into a cache outside the source tree (no
# image is ever committed):
#   bench/make_corpus.sh [CACHE_DIR]     (default ~/.cache/vostel-corpus)
# Needs python3-pil, chromium and xvfb (bash .ci/setup does not install
# them: the benchmark is not part of the tests). Prints the index file's
# path; png_bench reads it (png_bench --corpus INDEX).
#
# Each picture is made at 1920x1080 and 3840x2160 as raw 0xAARRGGBB words
# (bytes B, G, R, A), the buffers a host would hand makepng. Half the
# pictures are the ones the encoder's choices were tuned on ("tune"), the
# other half only check that those choices hold ("check").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/vostel-corpus}
mkdir -p "$cache/debs" "$cache/x" "$cache/frames"
cache=$(cd "$cache" && pwd)
py=/usr/bin/python3 # Debian's, with python3-pil
"$py" -c 'import PIL' 2>/dev/null || {
  echo "python3-pil is needed (apt-get install python3-pil)" >&2
  exit 1
}
command -v chromium >/dev/null && command -v Xvfb >/dev/null || {
  echo "chromium and xvfb are needed (apt-get install chromium xvfb)" >&2
  exit 1
}

# Camera photographs (wallpapers), line icons, HTML and text documentation.
packages=(mate-backgrounds lomiri-wallpapers-20.04 gnome-backgrounds
  adwaita-icon-theme zlib1g-dev libxslt1-dev libpng-dev)
# shellcheck source=bench/debs.sh
. "$here/debs.sh"
unpack_debs "$cache" "${packages[@]}"

# Chromium as root only runs without its sandbox.
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
export VOSTEL_CHROMIUM="chromium ${sandbox[*]}"
exec "$py" "$here/corpus.py" "$cache"
