#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and benchmarking
# Tessvane needs. Safe to run again: apt-get skips what is already present.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  clang libclang-rt-14-dev llvm
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # common layer
  nlohmann-json3-dev libicu-dev
  # codecs and colour management used by the engine
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs
  libheif-dev libheif1 libheif-examples libde265-dev
  libavif-dev libavif-bin
  libwebp-dev webp
  libjxl-dev libjxl-tools libjxl-devtools
  libimagequant-dev liblcms2-dev liblcms2-utils
  # desktop app: Qt 6 (Core, Concurrent, Network, DBus, Widgets, Test come
  # with qtbase), its tools, C++20 coroutines for Qt, and the session bus the
  # D-Bus tests run on
  qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev dbus dbus-bin
  # a command-line D-Bus client: the automation tests call the app with it,
  # as the README's examples do
  libglib2.0-bin
  # the window on the offscreen platform (its fonts), the launcher's checker
  fonts-dejavu-core desktop-file-utils
  # reference tools for tests and benchmarks
  pngcheck pngquant optipng hyperfine time netpbm python3
  # a real HTTP client for the local API tests, a load generator for its benchmark
  curl wrk
  # locales so that byte counts can be checked in French and English
  locales
  # script(1): the CLI's progress line is tested on a real terminal
  bsdutils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The report tests read sizes formatted for fr_FR and en_US.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR.utf8$' || ! locale -a 2>/dev/null | grep -qi '^en_US.utf8$'; then
  $SUDO sed -i -e 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' -e 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
