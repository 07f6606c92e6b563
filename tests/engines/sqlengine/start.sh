# Sourced by the shell scripts that run the SQL test engine (bash).
#
# sqlengine_start <folder>: starts the engine with the script
# {"resume": false}, its output in <folder>/sqlengine.out and .err, bound to
# this shell's life (--parent). Sets engine_pid, and engine_port once the
# engine is ready; returns 1 when it is not ready within 10 s (its pid is
# then still the caller's to end).
sqlengine_start() {
  local folder=$1
  printf '{"resume": false}\n' >"$folder/sqlengine.script"
  python3 -I "$(dirname "${BASH_SOURCE[0]}")/sqlengine.py" --script "$folder/sqlengine.script" --record /dev/null \
    --parent $$ >"$folder/sqlengine.out" 2>"$folder/sqlengine.err" &
  engine_pid=$!
  # CONTROL is the engine's last ready line: the ports are read after it.
  for _ in $(seq 200); do
    grep -q '^CONTROL ' "$folder/sqlengine.out" 2>/dev/null && break
    kill -0 "$engine_pid" 2>/dev/null || break
    sleep 0.05
  done
  engine_port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$folder/sqlengine.out" 2>/dev/null | head -1)
  [ -n "$engine_port" ]
}
