#!/usr/bin/env bash
# Code hygiene, every finding an error:
#   tools/lint.sh [BUILD_DIR]     (default build, configured already)
# - clang-tidy (.clang-tidy) on the module's sources that the build compiles,
#   with the build's own flags from compile_commands.json;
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

# The module's translation units in this build (platform code that this
# build does not compile is not in the database, so it is not guessed at).
mapfile -t units < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
  grep -E "^$root/(module|pixels|png|platform)/" | sort -u)
if [ "${#units[@]}" -eq 0 ]; then
  echo "lint: no module sources in $db" >&2
  exit 1
fi
# The build's flags are GCC's; clang warns about the few it does not know.
if ! printf '%s\0' "${units[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option 2>/dev/null; then
  echo "lint: clang-tidy found problems" >&2
  status=1
fi

mapfile -t sources < <(find . \( -name '.git' -o -name 'build*' -o -name out \) \
  -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print |
  sort)
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: clang-format would change the files above" >&2
  status=1
fi

# Listed rather than walked: build folders may hold a Wine prefix, whose
# drive links lead out to the whole filesystem.
mapfile -t lua_files < <(find . \( -name '.git' -o -name 'build*' -o -name out \) \
  -prune -o -type f -name '*.lua' -print | sort)
if ! luacheck --quiet --no-color "${lua_files[@]}"; then
  echo "lint: luacheck found problems" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "lint: clang-tidy, clang-format and luacheck clean"
exit "$status"
