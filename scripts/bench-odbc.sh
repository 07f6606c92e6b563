#!/usr/bin/env bash
# The fetch benchmark against its peer drivers: installs what is missing of
# the PostgreSQL ODBC driver, PostgreSQL 15 and Debian's SQLite ODBC driver
# (none of them is needed by the build or the tests), builds the benchmark
# and runs it. The PostgreSQL cluster is the benchmark's own: made in a
# temporary folder, listening on 127.0.0.1 only, run as "nobody" when this
# runs as root.
#
# usage: scripts/bench-odbc.sh [rows, default 1000000] [benchmark arguments ...]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
shift || true
missing=()
for p in odbc-postgresql postgresql-15 libsqliteodbc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y "${missing[@]}" || { "${sudo[@]}" apt-get update && "${sudo[@]}" apt-get install -y "${missing[@]}"; }
fi
[ -d build ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target bench_odbc_fetch_bench qlodbcdrv qlcryptprov qlcryptmgr qlnet
export QX_IPC_NAMESPACE="qxbench$$"
QX_BENCH_ODBC_ROWS="$rows" build/bench/bin/bench_odbc_fetch "$@"
