#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (run them with
# tools/run-fuzz.sh, or one by hand: build-fuzz/bin/fuzz_<name> [corpus]).
# Only the targets and the libraries they link are built. A build-fuzz/
# that ./test.sh made keeps its tests and benchmarks configured: the same
# instrumented libraries serve both, and ./test.sh builds the targets too.
set -euo pipefail
cd "$(dirname "$0")/.."
PARTS=()
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  PARTS=(-DQB_TESTS=OFF -DQB_BENCH=OFF)
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQB_SANITIZE=ON -DQB_FUZZ=ON -DQB_UNITY=ON "${PARTS[@]}" >/dev/null
cmake --build build-fuzz -j "${QB_JOBS:-$(nproc)}" --target fuzz_targets
