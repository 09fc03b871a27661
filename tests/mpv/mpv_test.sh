#!/bin/sh
# Debian's own mpv, a real host, loads the module built for the Lua it
# embeds and saves frames through examples/mpv/vostel-save, installed as
# docs/host.md says (a script folder holding the modules). Each frame must
# decode to exactly the pixels of mpv's own PNG screenshot of it: 1920x1080,
# and 1366x768, whose rows mpv pads (stride 5504, not 5464).
#   mpv_test.sh SOURCE_DIR BUILD_DIR
# Exits 77 (skipped) without mpv, ffmpeg (which makes the videos from its
# test sources) or a module for mpv's Lua in the build.
set -eu
src=$(cd "$1" && pwd -P)
build=$(cd "$2" && pwd -P)
. "$src/tests/support/count.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
mpv=$(command -v mpv) || skip "no mpv (Debian: mpv)"
command -v ffmpeg >/dev/null || skip "no ffmpeg (Debian: ffmpeg)"
# The build's folder for the Lua mpv is linked against.
lua=$(ldd "$mpv" | sed -n 's/.*lib\(lua5\.[1-4]\|luajit-5\.1\)\.so.*/\1/p' |
  head -n 1)
case $lua in
lua5.1 | luajit-5.1) v=5.1 ;;
lua5.[234]) v=${lua#lua} ;;
*) skip "mpv embeds no Lua this test knows: ${lua:-none}" ;;
esac
modules=$build
[ -f "$build/lua$v/vostel.so" ] && modules=$build/lua$v
if ! grep -q "^VOSTEL_LUA_VERSION:STRING=$v$" "$build/CMakeCache.txt" &&
  [ "$modules" = "$build" ]; then
  skip "no modules for Lua $v in $build"
fi

work=$build/mpv-test
rm -rf "$work"
mkdir -p "$work/scripts/vostel-save/vostel"
cp "$src/examples/mpv/vostel-save/main.lua" "$work/scripts/vostel-save/"
cp "$modules/vostel.so" "$work/scripts/vostel-save/"
cp "$modules/vostel/buffer.so" "$work/scripts/vostel-save/vostel/"

times="0 0.2 0.44"
# Each size with the stride mpv gives its rows (padded to 64 bytes).
for case in 1920x1080:7680 1366x768:5504; do
  size=${case%:*}
  stride=${case#*:}
  out=$work/$size
  mkdir -p "$out"
  # Lossy on purpose: mpv converts the decoded YUV to RGB for both saves.
  ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc2=size=$size:rate=25" -t 0.5 -pix_fmt yuv420p \
    "$out/video.mkv"
  if ! timeout 120 "$mpv" --no-config --vo=null --ao=null --pause \
    --screenshot-format=png --screenshot-high-bit-depth=no \
    --script="$work/scripts/vostel-save" --script="$src/tests/mpv/driver.lua" \
    --script-opts="driver-out=$out,driver-times=$times" \
    "$out/video.mkv" >"$out/mpv.log" 2>&1; then
    cat "$out/mpv.log"
    fail "$size: mpv"
    continue
  fi
  if [ "$(grep -c "frame [0-9]: $size, stride $stride, bgr0" "$out/mpv.log")" = 3 ]
  then
    pass
  else
    cat "$out/mpv.log"
    fail "$size: not three frames of stride $stride in bgr0"
  fi
  # Both files of each frame, decoded by libpng, word for word.
  if lua5.1 -e "
    package.cpath = '$build/?.so;$build/tests/?.so'
    local buffer = require 'vostel.buffer'
    local probe = require 'pngprobe'
    local w, h = ('$size'):match('(%d+)x(%d+)')
    w, h = tonumber(w), tonumber(h)
    local n = 0
    for t in ('$times'):gmatch('%S+') do
      n = n + 1
      local words = {}
      for _, who in ipairs({'mpv', 'vostel'}) do
        local b = buffer.new(w, h)
        local img = assert(probe.read('$out/' .. n .. '.' .. who .. '.png', b,
          w * h))
        assert(img.w == w and img.h == h, who .. ': sizes')
        words[who] = b:tostring()
      end
      assert(words.mpv == words.vostel, 'frame at ' .. t .. ' differs')
    end
    assert(n == 3)
  "; then
    pass
  else
    cat "$out/mpv.log"
    fail "$size: vostel's PNGs are not mpv's pixels"
  fi
done
rm -rf "$work"
finish
