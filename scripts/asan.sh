#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer (leak checking on)
# and UndefinedBehaviorSanitizer in build-asan/, starts the private
# PostgreSQL, MariaDB and Firebird servers as scripts/test.sh does and runs the
# whole suite there. Any sanitizer report fails its test. Run by hand after
# `scripts/setup.sh --tests`, not by CI (it takes several times as long).
#   scripts/asan.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-asan
jobs=${SARN_JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARN_SANITIZE=address,undefined \
  "${launcher[@]}" >/dev/null
# Progress lines are left out; the build's own status decides (a status
# read after "|| true" would be that of true).
if ! cmake --build "$build" -- -j"$jobs" | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }; then
  echo "asan: the build failed" >&2
  exit 1
fi

# Leaks of the libraries the program loads but does not own are listed, each
# with its reason, in tests/sanitizers/lsan.supp; nothing of ours is.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:strict_init_order=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

eval "$(scripts/pg.sh start)"
trap 'scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
eval "$(scripts/mariadb.sh start)"
trap 'scripts/mariadb.sh stop "$SARN_MY_DIR"; scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
eval "$(scripts/firebird.sh start)"
trap 'scripts/firebird.sh stop "$SARN_FB_DIR"; scripts/mariadb.sh stop "$SARN_MY_DIR"; scripts/pg.sh stop "$SARN_PG_DIR"' EXIT
export SARN_REQUIRE_PG=1 SARN_REQUIRE_MY=1 SARN_REQUIRE_FB=1
# The leak checker's tracer (GCC 12's sanitizer runtime) now and then crashes
# on a bogus thread-local block entry left after the Firebird client and its
# engine have run, so the tests that load Firebird run with AddressSanitizer
# and UBSan but without the leak check.
no_leak_check='^(FirebirdRunTest|FirebirdEngineTest)\.|^e2e\.firebird_batch$'
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E "$no_leak_check" "$@" || status=$?
if [ $# -eq 0 ]; then
  echo "== without the leak check: $no_leak_check"
  ASAN_OPTIONS="detect_leaks=0:$ASAN_OPTIONS" \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$no_leak_check" || status=$?
fi
exit $status
