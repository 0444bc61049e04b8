#!/bin/sh
# The rollback self-check on the self-check demo, through psxtool interp.
# Usage: selfcheck_runs.sh PSXTOOL DEMO_EXE
set -u
PSXTOOL=$1
EXE=$2
fails=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# run NAME FRAMES VAR=VALUE... : the run's output in $out
run() {
    name=$1
    frames=$2
    shift 2
    env PSX_RB_SELFCHECK=1 "$@" "$PSXTOOL" interp --exe "$EXE" --pad0 0xFFFF --frames "$frames" >"$out" 2>&1
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "FAIL $name: exit $rc"
        tail -5 "$out"
        fails=$((fails + 1))
    fi
}
# has NAME TEXT: the output holds TEXT as a fixed string
has() {
    if ! grep -qF -- "$2" "$out"; then
        echo "FAIL $1: missing: $2"
        grep "selfcheck" "$out" | head -20
        fails=$((fails + 1))
    fi
}
lacks() {
    if grep -qF -- "$2" "$out"; then
        echo "FAIL $1: unexpected: $2"
        fails=$((fails + 1))
    fi
}
# cpu_drift NAME: no restore drift of the CPU, clock, counters, RAM or the
# SPU and MDEC (they come back from the snapshot exactly)
cpu_drift() {
    if grep -qE "restore-drift [0-9]+/[0-9]+ \(first idx=[0-9]+ parts=[^)]*(cpu|clk|tim|ram|aux)" "$out"; then
        echo "FAIL $1: the machine drifts after a reload: $(grep -o 'restore-drift.*' "$out")"
        fails=$((fails + 1))
    fi
}

run deterministic 940 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=4
has deterministic "brevian: selfcheck enabled interval=120 span=4 fault=0 prime=1 mash=0 rate=75 seed=12648430"
has deterministic "brevian: selfcheck win#1 snap boundary="
has deterministic "brevian: selfcheck win#1 ambient-prime done — starting counted resims"
has deterministic "brevian: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4; restore-drift "
cpu_drift deterministic
has deterministic "(pass=1 fail=0)"
lacks deterministic "DIVERGE"

run fault 940 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=4 PSX_RB_SELFCHECK_FAULT=1
has fault "brevian: selfcheck win#1 fault injected idx=2"
has fault "brevian: selfcheck win#1 COLD idx=2 parts=ram"
has fault "brevian: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=1/4; restore-drift "

run mash 950 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=8 PSX_RB_SELFCHECK_MASH=1
has mash "brevian: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift "
cpu_drift mash
has mash " mash_edges="
if grep -q "mash_edges=0$" "$out"; then
    echo "FAIL mash: no mash edge"
    fails=$((fails + 1))
fi

run prime0 930 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=4 PSX_RB_SELFCHECK_PRIME=0
has prime0 "brevian: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4"
lacks prime0 "ambient-prime"

run no_hle 930 PSX_HLE_SCHEDULER=0 PSX_RB_SELFCHECK_INTERVAL=120
has no_hle "brevian: selfcheck disabled — requires the HLE scheduler (rewind longjmp)"
lacks no_hle "win#"

# The clamps and the bad numbers (defaults kept).
run clamp_high 1 PSX_RB_SELFCHECK_SPAN=500 PSX_RB_SELFCHECK_INTERVAL=50 PSX_RB_SELFCHECK_PRIME=9 PSX_RB_SELFCHECK_MASH_RATE=0
has clamp_high "brevian: selfcheck enabled interval=120 span=120 fault=0 prime=4 mash=0 rate=1 seed=12648430"
run clamp_low 1 PSX_RB_SELFCHECK_SPAN=2 PSX_RB_SELFCHECK_INTERVAL=abc PSX_RB_SELFCHECK_MASH_SEED=0 PSX_RB_SELFCHECK_MASH_RATE=x7
has clamp_low "brevian: selfcheck enabled interval=600 span=4 fault=0 prime=1 mash=0 rate=75 seed=1"
run off 1 PSX_RB_SELFCHECK=0
lacks off "selfcheck"

if [ $fails -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "all self-check runs as expected"
