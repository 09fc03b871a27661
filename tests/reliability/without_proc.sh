#!/bin/sh
# Runs a program with /proc hidden behind an empty tmpfs, in a mount
# namespace of its own: the writer then cannot name an unnamed file and
# takes its other way, a file created under a temporary name.
#   without_proc.sh PROGRAM [ARGS...]
if ! unshare --mount true 2>/dev/null; then
  echo "SKIPPED: no mount namespace here"
  exit 77
fi
exec unshare --mount sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"
