// All synchronisation wrappers of qx::sync.
#ifndef QX_SYNC_SYNC_H
#define QX_SYNC_SYNC_H

#include <qx/sync/Condition.h>
#include <qx/sync/Event.h>
#include <qx/sync/LockObject.h>
#include <qx/sync/Mutex.h>
#include <qx/sync/ReaderWriterLock.h>
#include <qx/sync/Semaphore.h>

#endif  // QX_SYNC_SYNC_H
