#!/usr/bin/env bash
# Builds the benchmarks in a Release build without sanitizers (build-rel/)
# and runs each in turn, then prints one line per measured ratio or target:
# the benchmark, its median with the spread, and the target.
#
#   tools/run-bench.sh [--no-build] [--cpus LIST] [--keep] [Name ...]
#
#   --no-build   run what build-rel/bin holds
#   --cpus LIST  run each benchmark on these processors (taskset -c LIST),
#                e.g. 0,1 on a machine others use
#   --keep       keep the scratch folder (fixtures and full logs)
#   Name ...     only these benchmarks (bench_<Name>_bench or <Name>)
#
# Each benchmark's whole output goes to build-rel/bench-logs/<name>.log.
# The fixtures (recordings of about 1 GiB, loops) are made in a scratch
# folder inside build-rel, on the disk of the build, and removed at the end.
# Exits 1 when a benchmark failed to run; a missed target is reported, not
# a failure: the figures depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=1
CPUS=
KEEP=0
ONLY=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) BUILD=0 ;;
    --cpus) CPUS=$2; shift ;;
    --keep) KEEP=1 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run-bench: unknown option $1" >&2; exit 2 ;;
    *) ONLY+=("$1") ;;
  esac
  shift
done

if [ "$BUILD" = 1 ]; then
  tools/install-deps.sh
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_SANITIZE=OFF -DQB_TSAN=OFF \
    -DQB_FUZZ=OFF -DQB_TESTS=OFF -DQB_BENCH=ON >/dev/null
  mapfile -t targets < <(cmake --build build-rel --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p')
  cmake --build build-rel -j "${QB_JOBS:-$(nproc)}" --target "${targets[@]}"
fi

ROOT=$PWD
LOGS=$ROOT/build-rel/bench-logs
mkdir -p "$LOGS"
SCRATCH=$(mktemp -d "$ROOT/build-rel/bench-scratch-XXXXXX")
if [ "$KEEP" = 0 ]; then
  trap 'rm -rf "$SCRATCH"' EXIT
fi
export TMPDIR=$SCRATCH
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

runner=()
if [ -n "$CPUS" ]; then
  runner=(taskset -c "$CPUS")
fi

failed=()
summary=()
for exe in "$ROOT"/build-rel/bin/bench_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  short=${name#bench_}
  short=${short%_bench}
  if [ ${#ONLY[@]} -gt 0 ] && ! printf '%s\n' "${ONLY[@]}" | grep -qxF -e "$name" -e "$short"; then
    continue
  fi
  log=$LOGS/$short.log
  echo "run-bench: $short" >&2
  status=0
  # Each runs in its own folder of the scratch folder: some make their
  # fixtures in the working folder.
  mkdir -p "$SCRATCH/$short"
  (cd "$SCRATCH/$short" && "${runner[@]}" "$exe") >"$log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    failed+=("$short")
    summary+=("$(printf '%-22s FAILED (exit %d), see %s' "$short" "$status" "$log")")
    continue
  fi
  # The lines that carry a ratio or a target.
  while IFS= read -r line; do
    summary+=("$(printf '%-22s %s' "$short" "$line")")
  done < <(grep -E '^ratio |\(target ' "$log" || true)
done

echo "---- benchmarks (Release, build-rel/bin; logs in build-rel/bench-logs) ----"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "run-bench: FAILED: ${failed[*]}"
  exit 1
fi
