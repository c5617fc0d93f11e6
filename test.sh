#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ and runs every test. The libFuzzer targets are built in the
# same pass from the same instrumented libraries (tools/run-fuzz.sh runs
# them), so one build serves the tests and the fuzzing.
#   ./test.sh --gcc   the same suite built by gcc in build/
#   ./test.sh --tsan  the suite under ThreadSanitizer (gcc) in build-tsan/
# QB_JOBS sets the number of compiles and tests run at once (default: the
# processors available). Further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

BUILD=build-fuzz
# QB_UNITY compiles the libraries and test programs in batches of sources,
# which makes a cold build (CI's, tools/ci-extra.sh's) far cheaper.
FLAGS=(-DQB_SANITIZE=ON -DQB_FUZZ=ON -DQB_TESTS=ON -DQB_BENCH=ON -DQB_UNITY=ON)
export CC=clang CXX=clang++
case "${1:-}" in
  --tsan)
    BUILD=build-tsan
    FLAGS=(-DQB_TSAN=ON -DQB_BENCH=OFF -DQB_UNITY=ON)
    export CC=gcc CXX=g++
    export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp}
    shift
    ;;
  --gcc)
    BUILD=build
    FLAGS=(-DQB_SANITIZE=ON -DQB_UNITY=ON)
    export CC=gcc CXX=g++
    shift
    ;;
  --fuzz) shift ;; # the default build; the option is kept for old habits
esac

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
JOBS=${QB_JOBS:-$(nproc)}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${FLAGS[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
cd "$BUILD"
# The tests keep ffmpeg's and ffprobe's answers for one run (tool-memo/,
# tests/support/ToolMemo.h); each run starts with none.
rm -rf tool-memo
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --output-on-failure -j "$JOBS" "$@" 2>&1 | tee "$log" || status=$?
[ "$status" = 0 ] && exit 0
# LeakSanitizer's own tracer now and then crashes while a test process ends
# ("LeakSanitizer has encountered a fatal error"): a fault of the tool, not
# of the test. When every failure came with that message, the failed tests
# run once more and decide; any other failure stands as it is.
failures=$(cat Testing/Temporary/LastTestsFailed.log 2>/dev/null | grep -c . || true)
tracer=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
if [ "$failures" -gt 0 ] && [ "$tracer" -ge "$failures" ]; then
  echo "test.sh: $failures test(s) failed only by LeakSanitizer's tracer crashing; running them again"
  exec ctest --output-on-failure --rerun-failed
fi
exit "$status"
