#!/usr/bin/env bash
# Code hygiene, every finding an error:
#   tools/lint.sh [BUILD_DIR]     (default build, configured already)
# - clang-tidy (.clang-tidy) on the module's sources that the build compiles,
#   with the build's own flags from compile_commands.json, and likewise for
#   the Windows builds when build-win32 and build-win32-encoder (or the
#   folders in $WIN_BUILD) are configured;
# - clang-format (.clang-format) on every C and C++ file;
# - luacheck (.luacheckrc) on every Lua file.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
db=$build/compile_commands.json
if [ ! -f "$db" ]; then
  echo "lint: $db missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 1
fi
status=0
root=$(pwd -P)

# The module's rooms: every top-level folder holding C or C++ sources, but
# the tests' and the benchmarks' (and build and output folders). clang-tidy
# checks the units the build compiles there and the headers they include
# from there; nothing else names these folders.
mapfile -t rooms < <(find . -mindepth 2 -maxdepth 2 -type f \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -printf '%h\n' |
  sed 's|^\./||' | grep -Ev '^(tests|bench|build.*|out|rocks)$' | sort -u)
if [ "${#rooms[@]}" -eq 0 ]; then
  echo "lint: no module sources found" >&2
  exit 1
fi
in_rooms="$root/($(IFS='|'; echo "${rooms[*]}"))/"

# clang-tidy on the module's translation units in build folder $1 (platform
# code that the build does not compile is not in its database, so it is not
# guessed at); further arguments go to clang-tidy.
tidy() {
  local dir=$1
  shift
  local units
  mapfile -t units < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' \
    "$dir/compile_commands.json" |
    grep -E "^$in_rooms" | sort -u)
  if [ "${#units[@]}" -eq 0 ]; then
    echo "lint: no module sources in $dir/compile_commands.json" >&2
    return 1
  fi
  # The build's flags are GCC's; clang warns about the few it does not know.
  printf '%s\0' "${units[@]}" |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$dir" --quiet \
      --header-filter="^$in_rooms" \
      --extra-arg=-Wno-unknown-warning-option "$@" 2>/dev/null
}

if ! tidy "$build"; then
  echo "lint: clang-tidy found problems in the $build build" >&2
  status=1
fi

# The Windows builds, when there are: their own code paths (the GDI+
# writer and the one over our encoder), seen by clang as mingw-w64 code
# with the cross compiler's C++ headers.
for win in ${WIN_BUILD:-build-win32 build-win32-encoder}; do
  cxx=
  if [ -f "$win/compile_commands.json" ]; then
    cxx=$(sed -n 's/^ *"command": "\([^ ]*g++[^ ]*\) .*/\1/p' \
      "$win/compile_commands.json" | head -n 1)
  fi
  if [ -n "$cxx" ] && command -v "$cxx" >/dev/null; then
    windb=$win/lint
    mkdir -p "$windb"
    # Flags of GCC's that clang rejects outright.
    sed 's/ -fno-keep-inline-dllexport//g' "$win/compile_commands.json" \
      >"$windb/compile_commands.json"
    extra=(--extra-arg-before=--target=i686-w64-mingw32
      --extra-arg-before=-nostdinc++)
    while read -r dir; do
      extra+=("--extra-arg-before=-isystem$dir")
    done < <(echo | "$cxx" -x c++ -E -v - 2>&1 |
      sed -n '/^#include <...>/,/^End of search list/s/^ \(.*\/c++.*\)$/\1/p')
    if ! tidy "$windb" "${extra[@]}"; then
      echo "lint: clang-tidy found problems in the $win build" >&2
      status=1
    fi
  fi
done

# The project's own files matching the find tests given, outside VCS data
# and build and output folders. Listed rather than walked by the tools:
# build folders may hold a Wine prefix, whose drive links lead out to the
# whole filesystem.
project_files() {
  find . -type d \( -name .git -o -name 'build*' -o -name out \
    -o -name rocks \) -prune -o -type f \( "$@" \) -print | sort
}

mapfile -t sources < <(project_files -name '*.c' -o -name '*.cpp' \
  -o -name '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: clang-format would change the files above" >&2
  status=1
fi

mapfile -t lua_files < <(project_files -name '*.lua')
if ! luacheck --quiet --no-color "${lua_files[@]}"; then
  echo "lint: luacheck found problems" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "lint: clang-tidy, clang-format and luacheck clean"
exit "$status"
