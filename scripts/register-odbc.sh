#!/usr/bin/env bash
# Registers the ODBC driver of a build with unixODBC, or with -u removes it.
#
# usage: scripts/register-odbc.sh [-u] <bin folder> [<odbcinst folder>]
#
# unixODBC keeps drivers in odbcinst.ini only. With an odbcinst folder the
# section goes into <odbcinst folder>/odbcinst.ini (used as ODBCSYSINI);
# without one into the machine's odbcinst.ini, which needs root.
set -euo pipefail
NAME="Quillet ODBC Client Interface"
remove=0
if [ "${1:-}" = "-u" ]; then remove=1; shift; fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [-u] <bin folder> [<odbcinst folder>]" >&2
  exit 2
fi
command -v odbcinst >/dev/null || { echo "$0: odbcinst not found (Debian package odbcinst)" >&2; exit 1; }
bin=$(cd "$1" && pwd)
if [ $# -eq 2 ]; then
  mkdir -p "$2"
  export ODBCSYSINI
  ODBCSYSINI=$(cd "$2" && pwd)
  unset ODBCINSTINI
  touch "$ODBCSYSINI/odbcinst.ini"
else
  unset ODBCSYSINI ODBCINSTINI
fi

registered() { odbcinst -q -d -n "$NAME" >/dev/null 2>&1; }
# Each install counts one use of the section; take them all away.
unregister() {
  local n=0
  while registered && [ $n -lt 100 ]; do
    odbcinst -u -d -n "$NAME" >/dev/null
    n=$((n + 1))
  done
  ! registered
}

if [ $remove = 1 ]; then
  unregister
  exit 0
fi
[ -f "$bin/libqlodbcdrv.so" ] || { echo "$0: no libqlodbcdrv.so in $bin" >&2; exit 1; }
unregister
template=$(mktemp)
trap 'rm -f "$template"' EXIT
{
  echo "[$NAME]"
  echo "Description=Quillet ODBC driver"
  echo "Driver=$bin/libqlodbcdrv.so"
  # The setup library comes with the data-source dialogs.
  if [ -f "$bin/libqlodbcsetup.so" ]; then echo "Setup=$bin/libqlodbcsetup.so"; fi
} >"$template"
odbcinst -i -d -f "$template" >/dev/null
registered
