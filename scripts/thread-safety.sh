#!/usr/bin/env bash
# Compiles the libraries whose shared state carries lock annotations
# (GUARDED_BY and its kin, qxcore/qxthreadsafety.h) with clang's
# thread-safety analysis, warnings as errors, into build-tsa/: the ODBC
# client protocol (the shared-memory transport), the driver (its start-up),
# the administration library and the security manager (its policy cache).
# Only their object files are built: nothing is linked or run.
#
# usage: scripts/thread-safety.sh [more CMake targets whose objects to check]
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-8}
TARGETS=(qlodbcproto qlodbcdrv_static qladmin_static qlcsimgr_objects "$@")
start=$(date +%s)
CC=clang CXX=clang++ cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DCMAKE_C_FLAGS_DEBUG=-O0 -DQX_BENCH=OFF -DQX_WERROR=ON -DCMAKE_CXX_FLAGS=-Wthread-safety >/dev/null
# The targets' own objects: building the targets would link (and so build)
# every library below them first.
objects=()
for t in "${TARGETS[@]}"; do
  mapfile -t -O "${#objects[@]}" objects < <(ninja -C build-tsa -t query "cmake_object_order_depends_target_$t" |
    sed -n 's/^ *\(.*\.o\)$/\1/p')
done
ninja -C build-tsa -j "$JOBS" -k 0 "${objects[@]}"
echo "[time] thread-safety build: $(($(date +%s) - start)) s"
