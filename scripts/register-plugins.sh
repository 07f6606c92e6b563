#!/bin/sh
# Registers every plug-in of a build folder's install folder (bin/, which
# holds deliverables only) with its own registration entry point, into the
# registry store that QX_REGISTRY_DIR names (default: the folder "registry"
# of the build). To register into the machine store instead, set
# QX_REGISTRY_DIR to the empty string: QX_REGISTRY_DIR= ...
# Test plug-ins live in tests/bin and are registered by the tests that use
# them, into stores of their own.
#
# usage: scripts/register-plugins.sh [build folder]   (default: build)
set -eu
build=${1:-build}
bin="$build/bin"
if [ ! -x "$bin/qxregsvr" ]; then
  echo "register-plugins: $bin/qxregsvr not found; build first" >&2
  exit 1
fi
if [ -z "${QX_REGISTRY_DIR+set}" ]; then
  QX_REGISTRY_DIR="$(cd "$build" && pwd)/registry"
fi
export QX_REGISTRY_DIR
status=0
count=0
# A plug-in is a library of the output folder that exports DllRegisterServer.
for lib in "$bin"/lib*.so; do
  [ -e "$lib" ] || continue
  if nm -D --defined-only "$lib" 2>/dev/null | grep -q ' DllRegisterServer$'; then
    if "$bin/qxregsvr" "$lib"; then
      count=$((count + 1))
    else
      status=1
    fi
  fi
done
echo "register-plugins: $count plug-in(s) registered into ${QX_REGISTRY_DIR:-the machine store}"
exit $status
