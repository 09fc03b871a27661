#!/bin/sh
# Saves through links under Wine: links.sh makes a folder of Unix links
# (Wine's programs see them as the files they name), has replace_test save
# through each, then checks that every link is still the same link and the
# file it names was replaced, with nothing else left.
#   links.sh WINE REPLACE_TEST_EXE      (WINEPREFIX from the test)
set -u
wine=$1
exe=$2
. "$(dirname "$0")/../support/count.sh"
work=links-test
rm -rf "$work"
mkdir -p "$work/sub" "$work/other"
for f in real.png other/far.png; do
  printf 'an existing file' >"$work/$f"
done
ln -s real.png "$work/link.png"              # beside its file
ln -s ../other/far.png "$work/sub/far.png"   # into another folder
ln -s ../link.png "$work/sub/chain.png"      # a link to a link
"$wine" "$exe" links 'links-test\link.png' 'links-test\sub\far.png' \
  'links-test\sub\chain.png'
status=$?
check "$([ $status -eq 0 ] && echo ok)" "the saves through the links"
for l in link.png:real.png sub/far.png:../other/far.png \
  sub/chain.png:../link.png; do
  link=${l%%:*}
  to=${l#*:}
  if [ -L "$work/$link" ] && [ "$(readlink "$work/$link")" = "$to" ]; then
    pass
  else
    fail "$link is no longer a link to $to"
  fi
done
for f in real.png other/far.png; do
  if [ ! -L "$work/$f" ] && [ "$(head -c 8 "$work/$f" | od -An -c | tr -d ' ')" = '211PNG\r\n032\n' ]; then
    pass
  else
    fail "$f is not the saved PNG"
  fi
done
left=$(cd "$work" && find . -mindepth 1 | sort | tr '\n' ' ')
want='./link.png ./other ./other/far.png ./real.png ./sub ./sub/chain.png ./sub/far.png '
check "$([ "$left" = "$want" ] && echo ok)" "nothing else left: $left"
rm -rf "$work"
finish
