#!/bin/sh
# Registers every plug-in of a build folder or of an installed prefix with
# its own registration entry point, into the registry store that
# QX_REGISTRY_DIR names.
#
#   build folder (bin/qxregsvr beside the libraries in bin/, which holds
#   deliverables only): QX_REGISTRY_DIR defaults to the folder "registry"
#   of the build.
#   installed prefix (cmake --install: bin/qxregsvr, the libraries and
#   plug-ins in lib/): QX_REGISTRY_DIR, when unset, is left unset, so the
#   plug-ins go into the stores an installed tree uses (see README,
#   Install).
#
# To register into the machine store instead, set QX_REGISTRY_DIR to the
# empty string: QX_REGISTRY_DIR= ...
# Test plug-ins live in tests/bin and are registered by the tests that use
# them, into stores of their own.
#
# usage: scripts/register-plugins.sh [build folder | installed prefix]   (default: build)
set -eu
dir=${1:-build}
if [ ! -x "$dir/bin/qxregsvr" ]; then
  echo "register-plugins: $dir/bin/qxregsvr not found; build (or install) first" >&2
  exit 1
fi
tool=$(cd "$dir/bin" && pwd)/qxregsvr
if [ -e "$dir/bin/libqxcore.so" ]; then
  libs=$(cd "$dir/bin" && pwd)
  if [ -z "${QX_REGISTRY_DIR+set}" ]; then
    QX_REGISTRY_DIR="$(cd "$dir" && pwd)/registry"
    export QX_REGISTRY_DIR
  fi
else
  # The library folder of the prefix: lib/, or the one the install named.
  libs=
  for d in "$dir"/lib "$dir"/lib64 "$dir"/lib/*-linux-gnu; do
    if [ -e "$d/libqxcore.so" ]; then
      libs=$(cd "$d" && pwd)
      break
    fi
  done
  if [ -z "$libs" ]; then
    echo "register-plugins: no libqxcore.so in $dir/bin or $dir/lib: not a build folder or an installed prefix" >&2
    exit 1
  fi
fi
status=0
count=0
# A plug-in is a library of the folder that exports DllRegisterServer (the
# versioned names of an install are the same libraries again).
for lib in "$libs"/lib*.so; do
  [ -e "$lib" ] || continue
  if nm -D --defined-only "$lib" 2>/dev/null | grep -q ' DllRegisterServer$'; then
    if "$tool" "$lib"; then
      count=$((count + 1))
    else
      status=1
    fi
  fi
done
if [ -n "${QX_REGISTRY_DIR+set}" ]; then
  where=${QX_REGISTRY_DIR:-the machine store}
else
  where="the default stores"
fi
echo "register-plugins: $count plug-in(s) of $libs registered into $where"
exit $status
