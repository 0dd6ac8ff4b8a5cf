#!/usr/bin/env bash
# `plantillas report list` on 10 000 templates with a 30 KB layout each against the same list
# without layouts, on embedded SQLite databases; best of 3 runs each, time and peak memory.
# Usage: bench/report/list_layouts.sh [BUILD_DIR] [TEMPLATES] [LAYOUT_BYTES]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
count=${2:-10000}
bytes=${3:-30720}
bin=$build/bin/plantillas
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset MORVIK_PASSWORD MORVIK_DB

fill() { # database, layout expression
    "$bin" db init --demo --db "$1" >/dev/null
    sqlite3 "$1" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
      INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, PLA_PPLA, MAN_FLWT)
      SELECT 'DEMO', '2026-01-15T08:30:00.000', 'A', 1, 1000 + i, 'Plantilla de documento ' || i, $2, 'N' FROM n;"
}
fill "$work/with.db" "CAST(printf('<TfrxReport Version=\"5.0\">%.*c</TfrxReport>', $bytes - 40, 'x') || i AS BLOB)"
fill "$work/without.db" "NULL"

best() { # database: prints "seconds peak_kb" of the best of 3 runs
    local b=999999 m=0 line t kb
    for _ in 1 2 3; do
        line=$( { /usr/bin/time -f '%e %M' "$bin" --db "$1" report list --out "$work/list.pdf" >/dev/null; } 2>&1 | tail -1)
        t=${line% *}
        kb=${line#* }
        if (( $(echo "$t < $b" | bc -l) )); then b=$t; m=$kb; fi
    done
    echo "$b $m"
}
read -r tw mw < <(best "$work/with.db")
read -r tn mn < <(best "$work/without.db")
ratio=$(echo "$tw / $tn" | bc -l)
printf 'templates: %d, layouts of %d bytes\n' "$count" "$bytes"
printf 'with layouts:    %.2f s, peak %d MB\n' "$tw" $((mw / 1024))
printf 'without layouts: %.2f s, peak %d MB\n' "$tn" $((mn / 1024))
printf 'ratio with/without: %.2f (target <= 1.2: %s); memory under 150 MB: %s\n' "$ratio" \
    "$(echo "$ratio <= 1.2" | bc -l | sed 's/1/met/;s/0/NOT met/')" "$( ((mw < 150 * 1024)) && echo met || echo NOT met)"
