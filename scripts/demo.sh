#!/usr/bin/env bash
# A first run of the system, after ./scripts/setup.sh (it builds nothing).
# The record-level test engine stands in for a database engine; the example
# program record_demo, built by the build against an install of it, opens,
# inserts, reads back and closes records through the installed router: over
# the local channel, then over TCP with wire encryption. Shows the lines the
# run left in COMM.TRC and qltn.log and ends the engine. Exit status 0 only
# when every step gave 0.
#
# The run keeps to a folder of its own: registry store (QX_REGISTRY_DIR),
# named objects (QX_IPC_NAMESPACE), run folder (QX_RUN_DIR), trace and log.
#
# The ODBC road follows: the SQL test engine (SQLite behind it) stands in for
# the SQL engine; the driver is registered in a private odbcinst.ini
# (scripts/register-odbc.sh), and isql creates a table, pyodbc inserts three
# rows with a parameter marker, and isql selects them back and prints them.
#
# usage: scripts/demo.sh [build folder] [all|record|odbc]   (default: build all)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=../tests/engines/sqlengine/start.sh
. "$root/tests/engines/sqlengine/start.sh"
build=${1:-build}
road=${2:-all}
if ! build=$(cd "$build" 2>/dev/null && pwd); then
  echo "demo: no build folder ${1:-build}: run ./scripts/setup.sh first" >&2
  exit 1
fi
engine=$build/tests/bin/qlrlengine
prefix=$build/tests/install/demo/prefix
program=$build/tests/install/demo/example/record_demo
# The ODBC road alone runs from the build's own folder when the demo's
# install is not there.
libdir=$prefix/lib
if [ "$road" = odbc ] && [ ! -x "$prefix/bin/qxregsvr" ]; then
  prefix=$build
  libdir=$build/bin
fi
needed=("$prefix/bin/qxregsvr")
[ "$road" = odbc ] || needed+=("$engine" "$program")
for f in "${needed[@]}"; do
  if [ ! -x "$f" ]; then
    echo "demo: $f not found: run ./scripts/setup.sh first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qxdemo.XXXXXX") || exit 1
export QX_REGISTRY_DIR=$work/registry QX_IPC_NAMESPACE=qxdemo$$ QX_RUN_DIR=$work/run
mkdir -m 700 "$QX_RUN_DIR" "$work/data" "$work/log"

engine_pid=
# SIGTERM (the engine removes its objects), SIGKILL after 10 s; 1 when it
# took SIGKILL.
end_engine() {
  [ -n "$engine_pid" ] || return 0
  local rc=0
  kill -TERM "$engine_pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$engine_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -KILL "$engine_pid" 2>/dev/null; then
    rc=1
    # What a killed engine leaves behind is in the run's namespace alone.
    rm -f /dev/shm/"$QX_IPC_NAMESPACE".*
  fi
  wait "$engine_pid" 2>/dev/null
  engine_pid=
  return $rc
}
trap 'end_engine; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

failed=0
check() {  # check <status> <what>
  printf '  %-44s status %s\n' "$2" "$1"
  [ "$1" = 0 ] || failed=1
}

echo "== Quillet demo =="
echo "private folder $work (removed at the end)"
echo

# The plug-ins the run creates by ProgID: the client messages and the
# crypto manager with its provider.
echo "register the installed plug-ins (qxregsvr, into the private store)"
for lib in libqlclientmsgs.so libqlcryptprov.so libqlcryptmgr.so; do
  "$prefix/bin/qxregsvr" "$libdir/$lib" >"$work/qxregsvr.out" 2>&1
  rc=$?
  check $rc "$lib"
  [ $rc = 0 ] || cat "$work/qxregsvr.out" >&2
done
# The ODBC road starts from the store as registered: the record road sets
# wire encryption ALWAYS, which the SQL test engine does not speak.
cp -a "$QX_REGISTRY_DIR" "$work/registry-odbc"
echo

record_road() {
# The engine and the client share a handshake key table: a fresh one.
table=$(od -An -v -N56 -tx1 /dev/urandom | tr -d ' \n')
printf 'kx-table %s\n' "$table" >"$work/engine.script"
echo "start the engine: qlrlengine, the record-level TEST engine, stands in for a database engine"
echo "  (records in memory, a session buffer for this machine's clients and a TCP face on 127.0.0.1)"
"$engine" --mode buffer --tcp --version 11.30 --letter T --slots 2 --max-slots 8 --max-data 4096 \
  --script "$work/engine.script" --record "$work/engine.record" --parent $$ \
  >"$work/engine.out" 2>"$work/engine.err" &
engine_pid=$!
ready=
for _ in $(seq 200); do
  ready=$(grep -m1 '^READY ' "$work/engine.out" 2>/dev/null)
  [ -n "$ready" ] && break
  kill -0 "$engine_pid" 2>/dev/null || break
  sleep 0.05
done
port=$(printf '%s\n' "$ready" | sed -n 's/.* tcp4=\([0-9]*\).*/\1/p')
if [ -z "$port" ] || [ "$port" = 0 ]; then
  check 1 "engine ready"
  cat "$work/engine.err" >&2
  exit 1
fi
check 0 "engine ready: pid $engine_pid, TCP port $port"
echo

"$program" "$work" "$port" "$table"
check $? "record_demo"
echo

echo "end the engine (pid $engine_pid)"
end_engine
check $? "engine ended by SIGTERM"
echo

echo "== COMM.TRC (the trace facility: $work/COMM.TRC) =="
if [ -s "$work/COMM.TRC" ]; then cat "$work/COMM.TRC"; else echo "(no lines)"; fi
echo
echo "== qltn.log (the event log: $work/log/qltn.log) =="
if [ -s "$work/log/qltn.log" ]; then
  # UTF-8 with a byte-order mark and CR LF line ends.
  sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$work/log/qltn.log"
  [ "$(wc -l <"$work/log/qltn.log")" -gt 2 ] || echo "(the header only: no event was written)"
else
  echo "(no lines)"
fi
echo

}

odbc_road() {
  echo "== the ODBC road: isql and pyodbc through the driver, the SQL test engine behind it =="
  local odbc=$work/odbc
  mkdir -p "$odbc"
  export ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini QX_REGISTRY_DIR=$work/registry-odbc
  unset ODBCINSTINI
  "$root/scripts/register-odbc.sh" "$libdir" "$odbc" >"$work/register.out" 2>&1
  check $? "driver registered in $odbc/odbcinst.ini"
  echo "start the SQL test engine (Python, SQLite in memory behind it)"
  local port=
  sqlengine_start "$work"
  port=$engine_port
  if [ -z "$port" ]; then
    check 1 "SQL test engine ready"
    cat "$work/sqlengine.out" "$work/sqlengine.err" >&2
    end_engine
    return
  fi
  check 0 "SQL test engine ready: pid $engine_pid, port $port"
  printf '[demo]\nDriver = Quillet ODBC Client Interface\nServerName = 127.0.0.1.%s\nLoopBack = Yes\n' "$port" \
    >"$ODBCINI"
  echo
  echo "isql: create the table"
  echo "CREATE TABLE demo (id INTEGER, name VARCHAR(40))" >"$work/create.sql"
  /usr/bin/isql -b demo u1 p1 <"$work/create.sql" >"$work/isql.out" 2>&1
  check $? "isql CREATE TABLE"
  grep -q '^\[ISQL\]ERROR\|^\[[0-9A-Z]\{5\}\]' "$work/isql.out" && { cat "$work/isql.out"; check 1 "isql CREATE TABLE"; }
  echo "insert three rows, each name bound to a parameter marker"
  if /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
    /usr/bin/python3 -I - <<'PY' >"$work/insert.out" 2>&1
import pyodbc
c = pyodbc.connect("DSN=demo;UID=u1;PWD=p1", autocommit=True)
for k, name in enumerate(["first row", "second row", "third row"], 1):
    c.execute("INSERT INTO demo (id, name) VALUES (%d, ?)" % k, name)
c.close()
PY
    check $? "pyodbc INSERT ... VALUES (n, ?) x 3"
  else
    # Without pyodbc isql inserts them (it binds no parameters).
    printf "INSERT INTO demo VALUES (1, 'first row')\nINSERT INTO demo VALUES (2, 'second row')\nINSERT INTO demo VALUES (3, 'third row')\n" \
      | /usr/bin/isql -b demo u1 p1 >"$work/insert.out" 2>&1
    check $? "isql INSERT x 3 (python3-pyodbc not installed)"
  fi
  [ -s "$work/insert.out" ] && cat "$work/insert.out"
  echo "isql: select them back"
  echo "SELECT id, name FROM demo ORDER BY id" >"$work/select.sql"
  /usr/bin/isql -b -c demo u1 p1 <"$work/select.sql" >"$work/select.out" 2>&1
  local rc=$?
  cat "$work/select.out"
  for name in "first row" "second row" "third row"; do grep -q "| $name " "$work/select.out" || rc=1; done
  check $rc "isql SELECT: three rows"
  echo
  echo "end the SQL test engine (pid $engine_pid)"
  end_engine
  check 0 "SQL test engine ended"
  echo
}

[ "$road" = odbc ] || record_road
[ "$road" = record ] || odbc_road

if [ $failed = 0 ]; then
  echo "demo: every step gave 0"
else
  echo "demo: a step failed"
fi
exit $failed
