# Sourced by make_corpus.sh and make_heldout.sh:
#   unpack_debs CACHE PACKAGE...
# Each package's .deb fetched once into CACHE/debs with apt-get download,
# and all of them unpacked once into CACHE/x (data only: nothing is
# installed).
unpack_debs() {
  local cache=$1 p d
  shift
  for p in "$@"; do
    if ! ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1; then
      (cd "$cache/debs" && apt-get download "$p")
    fi
  done
  if [ ! -f "$cache/x/.complete" ]; then
    for d in "$cache"/debs/*.deb; do dpkg-deb -x "$d" "$cache/x"; done
    touch "$cache/x/.complete"
  fi
}
