#!/usr/bin/env bash
# How often a save killed midway (SIGKILL) leaves a temporary file behind.
# A host saves one frame to the same name over and over and is killed at a
# random moment; each round counts the files other than the target left in
# the folder, and checks the target holds the old file or the whole new one.
#   tools/kill_count.sh [BUILD_DIR] [ROUNDS] [FOLDER]
# Over an existing file (the replace) and with none there, for a 16x16 frame
# (the naming steps weigh most) and a 362x362 one (the encoding does). Run
# it under tests/reliability/without_proc.sh to see the writer's other way,
# a file named from the start. Prints figures; judges nothing.
set -euo pipefail
build=$(cd "${1:-build}" && pwd -P)
rounds=${2:-300}
base=${3:-}
work=$(mktemp -d "${base:-${TMPDIR:-/tmp}}/vostel-kills-XXXXXX")
trap 'rm -rf "$work"' EXIT

run() { # side, "replace" or "new"
  local side=$1 mode=$2 d="$work/$1-$2" left=0 bad=0 names=""
  mkdir "$d"
  cat >"$d/saver.lua" <<LUA
package.cpath = "$build/?.so;$build/tests/?.so;" .. package.cpath
local vostel, vhost = require "vostel", require "vhost"
local buf = require("vostel.buffer").new($side, $side)
vhost.random(buf, $side * $side, 11)
assert(vostel.makepng(buf, $side, $side, "$d/ref.png"))
io.write("ready\n")
io.flush()
while true do
  if "$mode" == "new" then os.remove("$d/out.png") end
  vostel.makepng(buf, $side, $side, "$d/out.png")
end
LUA
  for _ in $(seq "$rounds"); do
    rm -f "$d/out.png"
    if [ "$mode" = replace ]; then echo "old" >"$d/out.png"; fi
    coproc saver { exec lua5.1 "$d/saver.lua" 2>/dev/null; }
    local pid=$saver_PID
    read -r _ <&"${saver[0]}"
    sleep "0.$(printf '%03d' $((RANDOM % 150 + 10)))"
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    if [ -e "$d/out.png" ] && ! cmp -s "$d/out.png" "$d/ref.png" &&
       [ "$(cat "$d/out.png")" != old ]; then
      bad=$((bad + 1))
    fi
    for f in "$d"/.* "$d"/*; do
      case ${f##*/} in
        . | .. | saver.lua | ref.png | out.png | '*' | '.*') ;;
        *) left=$((left + 1)); names+=" ${f##*/}"; rm -f "$f" ;;
      esac
    done
  done
  printf '%4dx%-4d %-8s %3d of %d kills left a temporary; %d left a broken file\n' \
    "$side" "$side" "$mode" "$left" "$rounds" "$bad"
  if [ -n "$names" ]; then echo "           left:$names" | cut -c1-200; fi
}

echo "folder: $(df -T "$work" | awk 'NR == 2 { print $2 }'), /proc/self/fd: $([ -d /proc/self/fd ] && echo yes || echo no)"
run 16 replace
run 16 new
run 362 replace
