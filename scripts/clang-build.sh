#!/usr/bin/env bash
# Builds the whole tree, tests and benchmarks included, with clang into
# build-clang and fails on any warning, so that the code stays portable
# between the two compilers Debian ships and warning-free with -Wall -Wextra
# on both, and the benchmarks, which CI does not run, still build.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSARN_BUILD_TESTS=ON -DSARN_BUILD_BENCH=ON -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
# Progress lines are left out; the build's own status decides (a status
# read after "|| true" would be that of true).
if ! cmake --build build-clang -- -j"$(nproc)" | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }; then
  echo "clang-build: the build failed" >&2
  exit 1
fi
echo "clang build: the whole tree builds without warnings"
