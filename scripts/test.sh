#!/usr/bin/env bash
# Installs, builds and runs every test: starts the private PostgreSQL server,
# runs CTest, stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
eval "$(scripts/pg.sh start)"
trap 'scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
export SARN_REQUIRE_PG=1
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
