#!/usr/bin/env bash
# `plantillas report list` of 10 000 templates in every output format, on an embedded SQLite
# database: seconds, peak memory and the size of what was written, one line a format.
# Usage: bench/report/export_formats.sh [BUILD_DIR] [TEMPLATES] [FORMATS…]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
count=${2:-10000}
shift $(( $# > 2 ? 2 : $# ))
formats=${*:-pdf html csv xlsx docx xml png bmp jpg txt}
bin=$build/bin/plantillas
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset MORVIK_PASSWORD MORVIK_DB

db=$work/big.db
"$bin" db init --demo --db "$db" >/dev/null
# Names of every length, a third of the templates with a layout, as the list prints them.
sqlite3 "$db" "DELETE FROM GN_PPLAD WHERE COD_EMPR = 1;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
  INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, NOM_PPLA, PLA_PPLA, MAN_FLWT)
  SELECT 'DEMO', '2026-01-15T08:30:00.000', 'A', 1, i,
         CASE i % 4 WHEN 0 THEN 'Certificado laboral de años — \"especial\" ' || i
                    WHEN 1 THEN 'Liquidación, prima y € vacaciones ' || i
                    WHEN 2 THEN 'Constancia de trabajo para trámites bancarios y de crédito con un nombre largo que no cabe en su columna ' || i
                    ELSE 'Nómina ' || i END,
         CASE WHEN i % 3 = 0 THEN CAST('<x/>' AS BLOB) END, 'N' FROM n;"

printf '%-6s %9s %10s %12s %7s\n' format seconds 'peak MB' 'written MB' files
for fmt in $formats; do
    out=$work/out && rm -rf "$out" && mkdir -p "$out"
    line=$( { /usr/bin/time -f '%e %M' "$bin" --db "$db" report list --out "$out/l.$fmt" >/dev/null; } 2>&1 | tail -1)
    bytes=$(du -sb "$out" | cut -f1)
    files=$(find "$out" -type f | wc -l)
    printf '%-6s %9s %10.1f %12.1f %7d\n' "$fmt" "${line% *}" "$(echo "${line#* } / 1024" | bc -l)" \
        "$(echo "$bytes / 1048576" | bc -l)" "$files"
done
