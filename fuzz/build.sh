#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (run on demand:
# build-fuzz/bin/fuzz_<name> [corpus folder]).
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQB_SANITIZE=ON -DQB_FUZZ=ON -DQB_TESTS=OFF -DQB_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)"
