#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang in build-fuzz/ (every
# library instrumented for coverage, so that the fuzzer is guided by the code
# under test, and built with AddressSanitizer) and runs each for a bounded time
# (seconds, default 60) from a small seed corpus. Run by hand after
# `scripts/setup.sh --tests`, not by CI.
#   scripts/fuzz.sh [seconds] [target-name...]
# The corpus grows in build-fuzz/corpus/<target>; a finding is written to
# build-fuzz/findings/<target>/ and makes the script exit 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz
jobs=${SARN_JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DSARN_BUILD_FUZZ=ON -DSARN_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
# Progress lines are left out; the build's own status decides (a status
# read after "|| true" would be that of true).
if ! cmake --build "$build" --target "${targets[@]/#/fuzz_}" -- -j"$jobs" | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }; then
  echo "fuzz: the build failed" >&2
  exit 1
fi

# Leaks of the libraries the program loads but does not own (none of ours).
export LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
status=0
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds=("tests/fuzz/seeds/$name")
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  echo "== fuzz_$name for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
       "$corpus" "${seeds[@]}"; then
    echo "fuzz_$name FAILED: see $findings" >&2
    status=1
  fi
done
exit $status
