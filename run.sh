#!/usr/bin/env bash
# Builds the player without sanitizers and starts it with the given
# recordings; with none, with the sample recording the build makes.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_TESTS=OFF -DQB_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target quillbeam
if [ $# -eq 0 ] && cmake --build build-run -j "$(nproc)" --target sample_recording; then
  set -- "$PWD/build-run/sample/sample.rec"
fi
exec build-run/bin/quillbeam "$@"
