#!/usr/bin/env bash
# `plantillas words integer` on 1 000 000 numbers against ICU's spell-out in a batch program
# (bench_icu_words) over the same file, end to end (start, read, write); best of 3 each.
# Usage: bench/cli/words_vs_icu.sh [BUILD_DIR] [COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
count=${2:-1000000}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Distinct pseudo-random whole numbers below 10^12, the same every run. Not awk: mawk's printf
# clamps to 2^31-1, which made nearly every line the same number.
shuf -i 0-999999999999 -n "$count" \
  --random-source=<(openssl enc -aes-256-ctr -pass pass:20270103 -nosalt -pbkdf2 </dev/zero 2>/dev/null) \
  >"$work/numbers.txt"
distinct=$(sort -u "$work/numbers.txt" | wc -l)

best() { # best wall time of 3 runs of "$@" < numbers > a new file, in seconds
    local b=999999 t0 t1 t
    for _ in 1 2 3; do
        # The last run's output goes first, outside the time: freeing it is no part of this run.
        rm -f "$work/out.txt"
        sync
        t0=$(date +%s.%N)
        "$@" <"$work/numbers.txt" >"$work/out.txt"
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
    done
    echo "$b"
}
ours=$(best "$bin/plantillas" words integer)
lines=$(wc -l <"$work/out.txt")
icu=$(best "$bin/bench_icu_words")
ratio=$(echo "$icu / $ours" | bc -l)
printf 'numbers: %d, %d distinct (%d answers)\n' "$count" "$distinct" "$lines"
printf 'plantillas words integer: %.3f s\n' "$ours"
printf 'ICU spell-out batch:      %.3f s\n' "$icu"
printf 'ratio ICU/plantillas: %.1fx (target >= 15x: %s)\n' "$ratio" "$(echo "$ratio >= 15" | bc -l | sed 's/1/met/;s/0/NOT met/')"
