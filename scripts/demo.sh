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
# usage: scripts/demo.sh [build folder]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! build=$(cd "$build" 2>/dev/null && pwd); then
  echo "demo: no build folder ${1:-build}: run ./scripts/setup.sh first" >&2
  exit 1
fi
engine=$build/tests/bin/qlrlengine
prefix=$build/tests/install/demo/prefix
program=$build/tests/install/demo/example/record_demo
for f in "$engine" "$prefix/bin/qxregsvr" "$program"; do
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

echo "== Quillet demo: the record-level road =="
echo "private folder $work (removed at the end)"
echo

# The plug-ins the run creates by ProgID: the client messages and the
# crypto manager with its provider.
echo "register the installed plug-ins (qxregsvr, into the private store)"
for lib in libqlclientmsgs.so libqlcryptprov.so libqlcryptmgr.so; do
  "$prefix/bin/qxregsvr" "$prefix/lib/$lib" >"$work/qxregsvr.out" 2>&1
  rc=$?
  check $rc "$lib"
  [ $rc = 0 ] || cat "$work/qxregsvr.out" >&2
done
echo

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

if [ $failed = 0 ]; then
  echo "demo: every step gave 0"
else
  echo "demo: a step failed"
fi
exit $failed
