#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake ninja-build ccache g++ pkg-config make
  nlohmann-json3-dev libfmt-dev
  libsqlite3-dev
  libcurl4-openssl-dev libssl-dev
  libboost1.81-dev
  libre2-dev libutf8proc-dev
  zlib1g-dev libbrotli-dev
  libhowardhinnant-date-dev tzdata
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-jsonschema
  xdg-utils
  libxml2-dev libpoppler-cpp-dev libgsf-1-dev
  libcairo2-dev libqpdf-dev fonts-dejavu-core
  libzip-dev python3-docx python3-openpyxl
  libtomlplusplus-dev libstb-dev libtesseract-dev libleptonica-dev
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  wl-clipboard xclip
  libidn2-dev
  libyaml-cpp-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "[install-deps] installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
