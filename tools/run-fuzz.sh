#!/usr/bin/env bash
# Runs every libFuzzer target in build-fuzz/bin/ for a while on a copy of
# its seed corpus (fuzz/corpus/<Name>/ for fuzz_<Name>_fuzz) and fails on
# any crash, hang, leak or sanitizer report. A report counts even when the
# process exits 0, so the output is scanned as well as the exit status.
#
#   tools/run-fuzz.sh [--build] [--seconds N] [--jobs N] [--keep DIR] [Name ...]
#
#   --build      build the targets first (fuzz/build.sh)
#   --seconds N  fuzzing time per target (default 30)
#   --jobs N     targets run at once (default: the processors available)
#   --keep DIR   where failing inputs and logs are kept
#                (default build-fuzz/failures)
#   Name ...     run only these targets
#
# Prints one line per target and a closing line; exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=0
SECONDS_EACH=30
JOBS=$(nproc)
KEEP=build-fuzz/failures
ONLY=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=1 ;;
    --seconds) SECONDS_EACH=$2; shift ;;
    --jobs) JOBS=$2; shift ;;
    --keep) KEEP=$2; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run-fuzz: unknown option $1" >&2; exit 2 ;;
    *) ONLY+=("$1") ;;
  esac
  shift
done

if [ "$BUILD" = 1 ]; then
  fuzz/build.sh
fi

targets=()
for exe in build-fuzz/bin/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  name=${name#fuzz_}
  name=${name%_fuzz}
  if [ ${#ONLY[@]} -gt 0 ] && ! printf '%s\n' "${ONLY[@]}" | grep -qxF "$name"; then
    continue
  fi
  targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets in build-fuzz/bin (build them with --build)" >&2
  exit 1
fi

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/qb-run-fuzz-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$KEEP"
KEEP=$(cd "$KEEP" && pwd)
ROOT=$PWD

# The texts that mark a report of a sanitizer or of libFuzzer itself.
REPORTS='runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|ERROR: UndefinedBehaviorSanitizer|ERROR: libFuzzer|SUMMARY: |ALARM: working on the last Unit|==[0-9]+==WARNING: AddressSanitizer failed to allocate'

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Runs one target; writes its result line into $SCRATCH/<name>.result.
run_one() {
  local name=$1
  local work=$SCRATCH/$name
  local corpus=$work/corpus
  local log=$work/log
  mkdir -p "$corpus" "$work/artifacts"
  local seeds=$ROOT/fuzz/corpus/$name
  local note=""
  if [ -d "$seeds" ] && [ -n "$(ls -A "$seeds")" ]; then
    cp -R "$seeds"/. "$corpus"/
  else
    note=", no seeds"
  fi
  local status=0
  # libFuzzer ends itself after -max_total_time; the outer limit only
  # catches a target that stops answering altogether.
  (cd "$work" && timeout -k 10 $((SECONDS_EACH + 120)) "$ROOT/build-fuzz/bin/fuzz_${name}_fuzz" \
    -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2560 -error_exitcode=77 \
    -timeout_exitcode=78 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$corpus") >"$log" 2>&1 || status=$?

  local report
  report=$(grep -m1 -E "$REPORTS" "$log" || true)
  local cov runs
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2 || true)
  runs=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$log" | cut -d' ' -f2 || true)
  if [ "$status" = 0 ] && [ -z "$report" ]; then
    echo "PASS $name (${SECONDS_EACH} s, cov ${cov:-?}, ${runs:-?} runs$note)" >"$work/result"
    return
  fi
  local why=${report:-exit status $status}
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    why="did not finish (exit status $status)"
  fi
  mkdir -p "$KEEP/$name"
  cp "$log" "$KEEP/$name/log"
  cp -R "$work/artifacts"/. "$KEEP/$name"/ 2>/dev/null || true
  echo "FAIL $name: ${why:0:200} (log and inputs in $KEEP/$name)" >"$work/result"
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for name in "${targets[@]}"; do
  line=$(cat "$SCRATCH/$name/result" 2>/dev/null || echo "FAIL $name: no result")
  echo "run-fuzz: $line"
  case "$line" in FAIL*) failed=$((failed + 1)) ;; esac
done
echo "run-fuzz: ${#targets[@]} targets, $((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" = 0 ]
