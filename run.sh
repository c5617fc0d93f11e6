#!/usr/bin/env bash
# Builds the player without sanitizers and starts it with the given
# recordings.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_TESTS=OFF -DQB_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target quillbeam
exec build-run/bin/quillbeam "$@"
