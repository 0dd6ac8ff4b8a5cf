#!/usr/bin/env bash
# `plantillas report list` against the same list drawn by Debian's python3-reportlab and by npm's
# pdfkit from the same embedded SQLite database, at each size given: the best of RUNS runs of
# each, its time and peak memory (/usr/bin/time), and the ratios against the anchors.
# Usage: bench/report/list_vs_reportlab.sh [BUILD_DIR] [TEMPLATES...]   (default 100000 1000000)
# Needs: apt-get install python3-reportlab; node and npm (pdfkit goes under BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(100000 1000000)
runs=${RUNS:-3}
bin=$build/bin/plantillas
py=/usr/bin/python3
"$py" -c 'import reportlab' 2>/dev/null || { echo "python3-reportlab is not installed (apt-get install python3-reportlab)" >&2; exit 2; }
anchors=$build/bench-anchors
if [[ ! -d $anchors/node_modules/pdfkit ]]; then
    mkdir -p "$anchors"
    (cd "$anchors" && npm init -y >/dev/null && npm install --no-audit --no-fund pdfkit@0.15 >/dev/null)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset MORVIK_PASSWORD MORVIK_DB

best() { # command...: prints "seconds peak_kb" of the best run
    local b=999999 m=0 line t kb
    for ((i = 0; i < runs; i++)); do
        line=$( { /usr/bin/time -f '%e %M' "$@" >/dev/null; } 2>&1 | tail -1)
        t=${line% *}
        kb=${line#* }
        if (($(echo "$t < $b" | bc -l))); then b=$t; m=$kb; fi
    done
    echo "$b $m"
}

for n in "${sizes[@]}"; do
    db=$work/list-$n.db
    "$bin" db init --demo --db "$db" >/dev/null
    sqlite3 "$db" "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $n - 3)
      INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, PLA_PPLA, MAN_FLWT)
      SELECT 'DEMO', '2026-01-15T08:30:00.000', 'A', 1, 1000 + i, 'Plantilla de documento ' || i,
             CASE WHEN i % 2 THEN CAST('<TfrxReport/>' AS BLOB) END, 'N' FROM k;"
    rows=$(sqlite3 "$db" "SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1")
    read -r tp mp < <(best "$bin" --db "$db" report list --out "$work/ours.pdf")
    read -r tr mr < <(best "$py" "$here/bench/report/list_reportlab.py" "$db" "$work/reportlab.pdf")
    read -r tk mk < <(best env NODE_PATH="$anchors/node_modules" node "$here/bench/report/list_pdfkit.js" "$db" "$work/pdfkit.pdf")
    pages=$(pdfinfo "$work/ours.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
    printf 'templates: %d (company 1), %s pages, best of %d runs\n' "$rows" "${pages:-?}" "$runs"
    printf '  plantillas report list: %6.2f s, peak %5d MB\n' "$tp" $((mp / 1024))
    printf '  reportlab:              %6.2f s, peak %5d MB\n' "$tr" $((mr / 1024))
    printf '  pdfkit:                 %6.2f s, peak %5d MB\n' "$tk" $((mk / 1024))
    rr=$(echo "$tr / $tp" | bc -l)
    rk=$(echo "$tk / $tp" | bc -l)
    printf '  speed against reportlab: %.2f (target >= 1: %s); against pdfkit: %.2f\n' "$rr" \
        "$(echo "$rr >= 1" | bc -l | sed 's/1/met/;s/0/NOT met/')" "$rk"
    if ((n >= 1000000)); then
        printf '  peak under 300 MB: %s\n' "$( ((mp < 300 * 1024)) && echo met || echo NOT met)"
    fi
    rm -f "$db" "$work"/*.pdf
done
