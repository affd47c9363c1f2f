#!/usr/bin/env bash
# Installs, builds (with GCC, and with clang as a check) and runs every test: starts the private PostgreSQL,
# MariaDB and Firebird servers, runs CTest, stops the servers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/clang-build.sh
eval "$(scripts/pg.sh start)"
trap 'scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
eval "$(scripts/mariadb.sh start)"
trap 'scripts/mariadb.sh stop "$SARN_MY_DIR"; scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
eval "$(scripts/firebird.sh start)"
trap 'scripts/firebird.sh stop "$SARN_FB_DIR"; scripts/mariadb.sh stop "$SARN_MY_DIR"; scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
export SARN_REQUIRE_PG=1 SARN_REQUIRE_MY=1 SARN_REQUIRE_FB=1
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
