// Placeholder until the lifecycle lands.
#include "qxglobal.h"
#include <cerrno>
qx::core::CQXMutexProvider* CQXGlobalData::m_mutexProvider = nullptr;
CQXLockStatManager* CQXGlobalData::m_lockStatManager = nullptr;
QXHandle CQXGlobalData::m_debugMutex = QX_INVALID_HANDLE;
CQXModuleManager* CQXGlobalData::m_moduleManager = nullptr;
CQXClientData* CQXGlobalData::m_clientData = nullptr;
CQXClientData::CQXClientData() {}
CQXClientData::~CQXClientData() {}
namespace qx::core {
static thread_local uint32_t t_lastError = 0;
void setLastNativeError(uint32_t e) { t_lastError = e; }
uint32_t lastNativeError() { return t_lastError; }
uint32_t winErrorFromErrno(int) { return QX_ERROR_INVALID_FUNCTION; }
QXRESULT resultFromErrno(int) { return QX_E_FAIL; }
void throwErrno(int) { throw EQXCoreException(QX_E_FAIL); }
}
