#!/bin/sh
# Makes a release rockspec from the scm one, for the version CMakeLists.txt
# names (project(vostel VERSION X.Y.Z), which ver() must agree with):
#   tools/release-rockspec.sh [REVISION [OUTDIR]]
# writes OUTDIR/vostel-X.Y.Z-REVISION.rockspec (revision 1, the current
# folder by default) and prints its path. Only the version changes, and the
# source is pinned to the release's tag, vX.Y.Z.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd -P)
revision=${1:-1}
out=${2:-.}
case $revision in
'' | *[!0-9]*)
  echo "release-rockspec.sh: the revision is a number, not $revision" >&2
  exit 2
  ;;
esac
version=$(sed -n 's/^project(vostel VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' \
  "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "release-rockspec.sh: no project version in CMakeLists.txt" >&2
  exit 1
fi
spec=$out/vostel-$version-$revision.rockspec
sed -e "s/^version = \"scm-1\"$/version = \"$version-$revision\"/" \
  -e "s|^\\(  url = \"[^\"]*\",\\)$|\\1\\n  tag = \"v$version\",|" \
  -e "s|vostel-scm-1\\.rockspec|vostel-$version-$revision.rockspec|g" \
  "$root/rockspecs/vostel-scm-1.rockspec" >"$spec"
grep -q "^version = \"$version-$revision\"$" "$spec" || {
  echo "release-rockspec.sh: no version line in the scm rockspec" >&2
  exit 1
}
echo "$spec"
