#!/usr/bin/env bash
# The ODBC driver beside its peers: installs what is missing of the
# PostgreSQL ODBC driver, PostgreSQL 15 and Debian's SQLite ODBC driver
# (none of them is needed by the build or the tests), builds the benchmark
# with its replay server and runs it; it prints the tables of fetch speed,
# small statements and memory per connection. The PostgreSQL cluster is the
# benchmark's own: made in a temporary folder, listening on 127.0.0.1 only,
# run as "nobody" when this runs as root.
#
# usage: scripts/bench-odbc.sh [--rows=10000,100000,1000000] [--rounds=7]
#          [--engine-max=ROWS] [--statements=3000] [--connections=100,1000]
#          [--parts=fetch,small,memory]
set -euo pipefail
cd "$(dirname "$0")/.."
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
cmake --build build --target bench_odbc_fetch_bench bench_odbc_replay qlodbcdrv qlcryptprov qlcryptmgr qlnet
export QX_IPC_NAMESPACE="qxbench$$"
build/bench/bin/bench_odbc_fetch "$@"
