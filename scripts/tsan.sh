#!/usr/bin/env bash
# Builds build-tsan/ (Debug, ThreadSanitizer) and runs the tests that use
# more than one thread or process in both test binaries. Extra arguments go
# to ctest (for example -R to narrow the selection).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-3}
# The suites whose tests start threads or processes, or take locks that
# other threads take: synchronisation, buffers and their copy, named objects
# and IPC, threads and processes, the asynchronous log, sockets, start-up;
# the message bundles built by many threads, the event log written by two
# processes, the trace facility, the router's clients, the proxy and the
# communications layer, the ODBC driver's per-thread error codes and its
# client protocol (sessions, the reconnection timer, asynchronous workers),
# the administration library's connections, the security manager's tokens
# and observers (its lock is the class library's, under Sync), and the
# setup library's ConfigDSN called by two threads.
SUITES='^(RouterLocal|Sync|QX(Condition|Gate|Semaphore)|Threads|Process|Mutex|LockStats|Diag|FileApi|ComponentTest|Host(Resolver|FakeResolverChild)|Registry(Ini|Store)|CoreMemory|CoreModuleSet|CoreLifecycle|SystemAtomics|UtilBuffer|LangObject|LangString|TSBuffer|ClassRegistry|Codec|Exec|IoConsole|IoFileStreams|IoChannels|Ipc|Log(Async|SyncLogger|Logger|WriterXml)|IgnoredFailureTrace|LocalModuleTest|PluginTest|Sock|Transport|UtilIniFile|GuidGenerate|Startup|(Client|Catalog)Bundle|StatusBundle|BundleTables|EventLog|Trace|Router|RemoteTest|Net|RlEngine|Proxy(Transport|Creator)|DriverMemory|Odbc(Transport|Session|Frames|Resume|ReconnectTimer)|RequestFrame|AdminOffline|AdminEngine|Csi(Tokens|TokenTable|Observers|Manager)|ConfigDsnInstaller)'
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_BENCH=OFF -DQX_WERROR=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$JOBS"
./scripts/register-plugins.sh build-tsan >/dev/null
export QX_IPC_NAMESPACE="qxtsan$$"
# A report fails the test (exit code 66). Tests of failed allocations ask
# for impossible sizes: the sanitizer's allocator answers null, as malloc.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 allocator_may_return_null=1 ${TSAN_OPTIONS:-}"
ctest --test-dir build-tsan -R "$SUITES" -j "$JOBS" --output-on-failure "$@"
