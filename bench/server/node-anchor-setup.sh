#!/bin/sh
# Installs the Node anchor's one package (better-sqlite3) into BUILD_DIR/node-anchor, outside the
# source tree; bench_server_peer finds it there (or where BENCH_NODE_MODULES points).
set -e
BUILD_DIR=${BUILD_DIR:-$(dirname "$0")/../../build}
mkdir -p "$BUILD_DIR/node-anchor"
cd "$BUILD_DIR/node-anchor"
[ -f package.json ] || npm init -y >/dev/null
npm install --no-audit --no-fund better-sqlite3
