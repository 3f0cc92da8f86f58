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
  libsecret-1-dev dbus gnome-keyring libsecret-tools
)

# The MCP client tests speak to real tool servers: the reference server and
# the client scenarios from the npm registry, pinned by tests/peers'
# lockfile and installed there (never globally). Node.js 20 or newer is
# needed; without it the peer tests skip.
install_mcp_peers() {
  local root peers stamp want
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  peers="$root/tests/peers"
  local major
  major="$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\).*/\1/p')"
  if [ -z "$major" ] || [ "$major" -lt 20 ]; then
    echo "[install-deps] MCP test peers not installed: Node.js 20 or newer not found"
    return 0
  fi
  stamp="$peers/node_modules/.kyv-lockfile.sha256"
  want="$(sha256sum "$peers/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  echo "[install-deps] installing the MCP test peers in tests/peers"
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
}

# Node.js for the MCP test peers, only when the machine has none of its own.
if ! command -v node >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  echo "[install-deps] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

install_mcp_peers
