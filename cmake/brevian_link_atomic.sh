#!/bin/sh
# The link launcher of a product build:
#
#   brevian_link_atomic.sh COMMAND...
#
# Runs the link COMMAND with its output (the argument after -o) written to
# a temporary file in the output's own folder, and renames that over the
# output once the link succeeded: a link that fails, or that is killed on
# the way, leaves the product of the last good build in place, whichever
# linker writes it (one that writes its output in place leaves a part of a
# file). A failed link removes its temporary file; one killed leaves at most
# that one file, which the next link writes again. The exit status is
# COMMAND's. A COMMAND without -o runs as it is.
if [ $# -lt 1 ]; then
  echo "usage: brevian_link_atomic.sh COMMAND..." >&2
  exit 2
fi
out=
take=0
for a do
  shift
  if [ $take = 1 ]; then
    out=$a
    a=$out.link-tmp
    take=0
  elif [ "$a" = -o ]; then
    take=1
  fi
  set -- "$@" "$a"
done
[ -n "$out" ] || exec "$@"
tmp=$out.link-tmp
rm -f "$tmp"
"$@"
rc=$?
if [ $rc -ne 0 ]; then
  rm -f "$tmp"
  exit $rc
fi
if [ ! -f "$tmp" ]; then
  echo "brevian: the link wrote no $tmp (the output it was given for $out)" >&2
  exit 1
fi
mv -f "$tmp" "$out" || { rm -f "$tmp"; exit 1; }
exit 0
