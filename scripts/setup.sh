#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages only), makes
# the locales the tests use, and builds both configurations.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says how long it took (CI reads where its time goes).
step_t=$SECONDS
step() { echo "[time] $1: $((SECONDS - step_t)) s"; step_t=$SECONDS; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev
  libexpat1-dev libxml2-dev libxml2-utils
  libgmp-dev libssl-dev python3-cryptography
  locales tzdata python3
  unixodbc unixodbc-dev odbcinst python3-pyodbc
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
step "packages"

# Locale tests need real locales besides C.UTF-8.
WANT_LOCALES=("de_DE.UTF-8 UTF-8" "ja_JP.UTF-8 UTF-8" "en_US.UTF-8 UTF-8"
              "de_DE ISO-8859-1" "fr_FR ISO-8859-1" "tr_TR.UTF-8 UTF-8"
              "ja_JP.EUC-JP EUC-JP")
need_gen=0
for l in "${WANT_LOCALES[@]}"; do
  name="${l%% *}"
  norm=$(echo "$name" | tr 'A-Z' 'a-z' | sed 's/-//g')
  if ! locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/-//g' | grep -qx "$norm"; then
    need_gen=1
    grep -qxF "$l" /etc/locale.gen 2>/dev/null || echo "$l" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
done
if [ $need_gen = 1 ]; then $SUDO locale-gen >/dev/null; fi
step "locales"

JOBS=$(nproc)
# Normal build: warnings are errors.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_WERROR=ON -DQX_DEBUG_LINES=ON
step "configure build"
# Files that an earlier layout built and this one no longer does (test
# fixtures that were once in build/bin) go.
ninja -C build -t cleandead >/dev/null
cmake --build build -j "$JOBS"
step "build build"
# Every plug-in of the build registers itself into build/registry (set
# QX_REGISTRY_DIR to choose another store; empty means the machine store).
# The build's own store is made afresh, so it holds what this build ships.
if [ -z "${QX_REGISTRY_DIR+set}" ]; then rm -rf build/registry; fi
./scripts/register-plugins.sh build
step "register plug-ins"
# The ODBC driver goes into the build's own odbcinst.ini (build/odbc), which
# ODBCSYSINI=build/odbc names; the machine's stays untouched.
./scripts/register-odbc.sh build/bin build/odbc
# Second build: AddressSanitizer and UndefinedBehaviorSanitizer (line tables
# only: their reports still name files and lines).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_WERROR=ON -DQX_SANITIZE=ON -DQX_BENCH=OFF -DQX_DEBUG_LINES=ON
step "configure build-asan"
ninja -C build-asan -t cleandead >/dev/null
cmake --build build-asan -j "$JOBS"
step "build build-asan"
