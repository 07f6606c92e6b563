// The flat API of the core library.
#ifndef QXCORE_H
#define QXCORE_H
#include <qxcore/qxtypes.h>
#include <qxcore/qxmem.h>       // lifecycle, memory, result codes
#include <qxcore/qxdiag.h>      // alerts, assertions, traces
#include <qxcore/qxstring.h>    // strings, conversion, locale
#include <qxcore/qxsystem.h>    // byte order, atomics, counters, ids, time
#include <qxcore/qxmutex.h>     // mutexes and lock statistics
#include <qxcore/qxfile.h>      // files, directories, shared memory
#include <qxcore/qxthread.h>    // threads and processes
#include <qxcore/qxsync.h>      // conditions, semaphores, gates, events, RW lock
#include <qxcore/qxhost.h>      // host identity and addresses
#include <qxcore/qxregistry.h>  // registry and its stores
#include <qxcore/qxmodule.h>    // libraries, modules, GUIDs, components
#endif
