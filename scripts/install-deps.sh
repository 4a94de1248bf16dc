#!/usr/bin/env bash
# Installs every Debian 12 package Marvolin needs to build, test, benchmark and fuzz.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # codecs and services of the image library
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libpng-dev liblcms2-dev
  libraw-dev libopenjp2-7-dev libjxr-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libuemf-dev libcairo2-dev libexpat1-dev
  libheif-dev libwebp-dev
  libcurl4-openssl-dev ca-certificates
  # source of the built-in coated-press CMYK profile
  libgs-common
  # source of the DICOM data dictionary (dicom.dic)
  libdcmtk17
  # desktop program
  qt6-base-dev qt6-webengine-dev libgl-dev
  xvfb xauth fonts-liberation fonts-dejavu-core fonts-dejavu-extra
  # the offline map's world picture (NASA Blue Marble), and the tools that
  # check and register the desktop entry
  xplanet-images desktop-file-utils
  # peers for benchmarks only (never linked into the product)
  libtiff-dev libjpeg-turbo-progs exiv2 hyperfine libgif-dev python3-pil libwmf-bin gsfonts dcmtk
  libopenjp2-tools libraw-bin libtiff-tools libjxr-tools
  # the ffmpeg program codes the video clips of the tests and benchmarks
  ffmpeg
  # peers for benchmarks and makers of test references (heif-convert, dwebp)
  libheif-examples webp
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
