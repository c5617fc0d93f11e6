#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# only those that are missing; says so and does nothing when all are there.
# The tests' outside oracles are all here (ffmpeg, ffprobe, mkvinfo, sqlite3,
# openssl, exiftool, lsdvd, dvdunauthor, libdvdread, socat, ip, xxd, ...): under CI a test whose
# tool is missing fails. clang and its sanitizer and libFuzzer runtimes
# (libclang-rt-14-dev) make the test build; lld links the instrumented
# builds; g++ serves ./run.sh, ./test.sh --gcc and --tsan.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ ccache pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  libgl1-mesa-dev libsqlite3-dev libcrypto++-dev libssl-dev libexpat1-dev libebml-dev
  libmatroska-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libavfilter-dev libswresample-dev libburn-dev libisofs-dev portaudio19-dev libasound2-dev libsnmp-dev
  libfreetype-dev fonts-dejavu-core libgtest-dev libbenchmark-dev ffmpeg mkvtoolnix
  sqlite3 xvfb xauth lsdvd poppler-utils libimage-exiftool-perl openssl util-linux socat libre2-dev
  iproute2 xxd genisoimage udftools clang libclang-rt-14-dev lld imagemagick libdvdread-dev dvdauthor)

# One dpkg-query for the whole list: the test script runs this every time.
declare -A installed=()
while read -r status name; do
  if [ "$status" = installed ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
