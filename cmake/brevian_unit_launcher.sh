#!/bin/sh
# The compiler launcher of generated units in a product build:
#
#   brevian_unit_launcher.sh CAP_MB SETTING COMMAND...
#
# SETTING is the name of the cache variable (and environment variable of
# the first configure) that holds the cap.
#
# Runs COMMAND (the compiler, or ccache and the compiler) with its address
# space limited to CAP_MB MiB (RLIMIT_AS, inherited by the compiler proper),
# so that one unit cannot take the memory the job pool counted for others.
# Its output passes through; when it fails and its errors show it ran out of
# memory (or it crashed, which is how a compiler can end at the cap), one
# more line names the unit (the argument after the last -c), the cap and
# SETTING, the setting that raises it. The exit status is COMMAND's.
if [ $# -lt 3 ]; then
  echo "usage: brevian_unit_launcher.sh CAP_MB SETTING COMMAND..." >&2
  exit 2
fi
cap=$1
setting=$2
shift 2
case $cap in
  ''|*[!0-9]*) echo "brevian_unit_launcher.sh: the cap '$cap' is not a number of MiB" >&2; exit 2 ;;
esac
unit=
take=0
for a in "$@"; do
  if [ $take = 1 ]; then unit=$a; take=0; fi
  [ "$a" = -c ] && take=1
done
[ -n "$unit" ] || unit="(no -c argument)"
err=$(mktemp "${TMPDIR:-/tmp}/brevian_unit.XXXXXX") || exit 1
trap 'rm -f "$err"' EXIT
(
  ulimit -v $((cap * 1024)) || exit 1
  exec "$@"
) 2>"$err"
rc=$?
cat "$err" >&2
if [ $rc -ne 0 ]; then
  if grep -qiE 'memory exhausted|out of memory|cannot allocate memory|bad_alloc|MemoryError' "$err"; then
    why="ran out of memory"
  elif [ $rc -gt 128 ] || grep -qE 'signal terminated program|Segmentation fault|Killed' "$err"; then
    why="crashed (a compiler that reaches its address-space cap can end so)"
  else
    exit $rc
  fi
  echo "brevian: compiling $unit $why under the cap of $cap MiB per compiler job; raise it with -D$setting=<MiB> on the product build (or $setting=<MiB> in the environment of its first configure)" >&2
fi
exit $rc
