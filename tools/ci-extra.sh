#!/usr/bin/env bash
# The checks too long for CI (.ci/run): the test suite under ThreadSanitizer
# (./test.sh --tsan) and every fuzz target for 10 minutes on its seeds
# (QB_FUZZ_SECONDS to change it). Run it before resolving an issue that
# touches threads or parsers. Extra arguments go to tools/run-fuzz.sh
# (target names to run only those). Both parts run; it fails when either did.
set -uo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
status=0
./test.sh --tsan || status=1
tools/run-fuzz.sh --build --seconds "${QB_FUZZ_SECONDS:-600}" "$@" || status=1
exit $status
