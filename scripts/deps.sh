#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not installed yet
# (apt-get, through sudo when not root). Does nothing when all are present.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libpq-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev uuid-dev
  postgresql
  libgtest-dev libgmock-dev libcpp-httplib-dev
  perl
  # The sanitizer build and the fuzz targets: clang, its sanitizer and libFuzzer
  # runtimes, and llvm-symbolizer for readable reports.
  clang libclang-rt-dev llvm
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

say "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
