#!/usr/bin/env bash
# The install road of the README: the build installed into a fresh prefix,
# its plug-ins and its ODBC driver registered with the project's scripts,
# and isql connecting through the installed driver to the SQL test engine.
# Everything stays in a private folder, removed at the end.
#
# usage: tests/install/check_odbc_install.sh <build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 <build folder>}" && pwd)
# shellcheck source=../engines/sqlengine/start.sh
. "$root/tests/engines/sqlengine/start.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qxinstall.XXXXXX") || exit 1
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ]; then
    kill -TERM "$engine_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$engine_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$engine_pid" 2>/dev/null
    wait "$engine_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_odbc_install: $*" >&2; exit 1; }

prefix=$work/prefix
export QX_REGISTRY_DIR=$work/registry QX_IPC_NAMESPACE=qxinst$$ QX_RUN_DIR=$work/run
mkdir -m 700 "$QX_RUN_DIR"

cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || { cat "$work/install.out"; fail "cmake --install"; }
"$root/scripts/register-plugins.sh" "$prefix" >"$work/plugins.out" 2>&1 || { cat "$work/plugins.out"; fail "register-plugins.sh"; }
cat "$work/plugins.out"
registered=$(sed -n 's/^register-plugins: \([0-9]*\) plug-in.*/\1/p' "$work/plugins.out")
expected=0
for lib in "$prefix"/lib/lib*.so; do
  nm -D --defined-only "$lib" 2>/dev/null | grep -q ' DllRegisterServer$' && expected=$((expected + 1))
done
[ "$expected" -gt 0 ] && [ "$registered" = "$expected" ] || fail "registered $registered of $expected plug-ins"

odbc=$work/odbc
"$root/scripts/register-odbc.sh" "$prefix/lib" "$odbc" >"$work/odbc.out" 2>&1 || { cat "$work/odbc.out"; fail "register-odbc.sh"; }
export ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini
unset ODBCINSTINI
grep -q "^Driver *= *$prefix/lib/libqlodbcdrv.so" "$odbc/odbcinst.ini" || { cat "$odbc/odbcinst.ini"; fail "driver not the installed one"; }

sqlengine_start "$work" || { cat "$work/sqlengine.err"; fail "SQL test engine not ready"; }
printf '[first]\nDriver = Quillet ODBC Client Interface\nServerName = 127.0.0.1.%s\nLoopBack = Yes\n' "$engine_port" >"$ODBCINI"

printf 'CREATE TABLE t (id INTEGER)\nINSERT INTO t VALUES (42)\nSELECT id FROM t\n' >"$work/first.sql"
/usr/bin/isql -b -c first u1 p1 <"$work/first.sql" >"$work/isql.out" 2>&1
rc=$?
cat "$work/isql.out"
[ $rc = 0 ] || fail "isql exited $rc"
grep -q '^\[ISQL\]ERROR\|^\[[0-9A-Z]\{5\}\]' "$work/isql.out" && fail "isql reported an error"
grep -q '| *42 *|' "$work/isql.out" || fail "the row did not come back"
echo "check_odbc_install: isql connected through $prefix/lib/libqlodbcdrv.so"
