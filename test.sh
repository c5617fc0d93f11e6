#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. `./test.sh --tsan` runs the same suite under
# ThreadSanitizer in its own build folder. `./test.sh --fuzz` builds with
# clang into build-fuzz/, where the same instrumented libraries serve the
# tests and the libFuzzer targets (tools/run-fuzz.sh runs those): one
# build where ./test.sh and fuzz/build.sh make two.
# QB_JOBS sets the number of compiles and tests run at once (default: the
# processors available). Further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

BUILD=build
FLAGS=(-DQB_SANITIZE=ON)
if [ "${1:-}" = "--tsan" ]; then
  BUILD=build-tsan
  FLAGS=(-DQB_TSAN=ON -DQB_BENCH=OFF)
  export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp}
  shift
elif [ "${1:-}" = "--fuzz" ]; then
  BUILD=build-fuzz
  FLAGS=(-DQB_SANITIZE=ON -DQB_FUZZ=ON -DQB_TESTS=ON -DQB_BENCH=ON)
  export CC=clang CXX=clang++
  shift
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
JOBS=${QB_JOBS:-$(nproc)}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${FLAGS[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "$@"
