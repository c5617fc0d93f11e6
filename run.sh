#!/usr/bin/env bash
# Builds the player without sanitizers and starts it with the given
# recordings; with none, with the sample recording the build makes.
# Recordings named relative to the directory run.sh is started from are
# found there.
set -euo pipefail
args=()
prev=""
for a in "$@"; do
  case "$a" in
    /* | -*) args+=("$a") ;;
    *)
      # The value of a switch such as "-platform xcb" stays as it is.
      if [ ! -e "$a" ] && [[ "$prev" == -* && "$prev" != *=* ]]; then
        args+=("$a")
      else
        args+=("$PWD/$a")
      fi
      ;;
  esac
  prev="$a"
done
set -- ${args[@]+"${args[@]}"}
cd "$(dirname "$0")"
tools/install-deps.sh
# Configure once: afterwards the build checks its own inputs (a changed
# CMakeLists.txt reconfigures it), and a start with nothing changed stays fast.
# The program compiles in batches of sources (QB_UNITY): a first build parses
# the Qt and standard headers once per batch instead of once per file.
if [ ! -f build-run/build.ninja ] || ! grep -q '^QB_UNITY:BOOL=ON' build-run/CMakeCache.txt; then
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_TESTS=OFF -DQB_BENCH=OFF \
    -DQB_UNITY=ON >/dev/null
fi
cmake --build build-run -j "$(nproc)" --target quillbeam
if [ $# -eq 0 ] && cmake --build build-run -j "$(nproc)" --target sample_recording; then
  set -- "$PWD/build-run/sample/sample.rec"
fi
exec build-run/bin/quillbeam "$@"
