#!/bin/sh
# A compiler launcher for a product build under test (CMAKE_C_COMPILER_LAUNCHER
# of its first configure): the first generated unit's compile (a source under
# a generated/ folder) runs at once, every later one waits while
# $BREVIAN_HOLD_DIR/hold exists (at most BREVIAN_HOLD_S seconds, 600 when not
# set), so that a test sees the build with some units compiled and the rest
# not, until it removes the file. Every other compile runs at once.
#   hold_units.sh COMMAND...
unit=
take=0
for a in "$@"; do
  if [ $take = 1 ]; then unit=$a; fi
  take=0
  [ "$a" = -c ] && take=1
done
dir=${BREVIAN_HOLD_DIR:-}
case $unit in
  */generated/*.c)
    if [ -n "$dir" ] && [ -d "$dir" ]; then
      n=0
      while ! mkdir "$dir/unit.$n" 2>/dev/null; do n=$((n + 1)); done
      if [ $n -gt 0 ]; then
        end=$(($(date +%s) + ${BREVIAN_HOLD_S:-600}))
        while [ -e "$dir/hold" ] && [ "$(date +%s)" -lt $end ]; do sleep 0.1; done
      fi
    fi
    ;;
esac
exec "$@"
