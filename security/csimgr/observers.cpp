// Observers of logins and logouts.
#include "observers.h"

#include <qx/collections/LinkedList.h>
#include <qx/sync/Mutex.h>

#include <vector>

#include "entity.h"

namespace {

// Keeps one list of login and logout observers for the process and passes events on to them.
// addObserver makes the list on first use and removeObserver gives it up once it is empty, so a
// null g_observers means nobody is registered; the pointer is read and changed under the mutex
// below. notifyObservers copies the list under the mutex, unlocks it, and then hands the observers
// a CObserverEntity, a read-only wrapper around the login's entity that holds back the password
// credential and wraps its clones in the same way.
qx::sync::Mutex& listMutex() {
  static qx::sync::Mutex mutex("CDBCsiMgr::s_lock", 0);
  return mutex;
}

// Made on the first registration, dropped when it becomes empty.
qx::collections::qcom::LinkedList* g_observers = nullptr;

// What an observer is shown: the entity without its password. Adding is
// refused, as on an authenticated entity; a clone is shown the same way.
class CObserverEntity : public qx::Object, public IQXAuthenticEntity {
 public:
  // Keeps only the answer to the query; the reference it returns is given back at once, since
  // m_shown already holds the entity.
  explicit CObserverEntity(IQXEntity* shown) noexcept : m_shown(shown) {
    IQXAuthenticEntity* authentic = nullptr;
    m_authentic = QX_SUCCEEDED(shown->QueryInterface(IID_IQXAuthenticEntity, reinterpret_cast<void**>(&authentic)));
    if (authentic != nullptr) authentic->Release();
  }
  CSI_UNKNOWN_METHODS(CObserverEntity);

  QXRESULT AddIdentity(IQXIdentity*) override { return CSI_E_READ_ONLY; }
  QXRESULT AddCredential(IQXCredential*) override { return CSI_E_READ_ONLY; }
  QXRESULT GetIdentity(const QXWCHAR* name, IQXIdentity** out) override { return m_shown->GetIdentity(name, out); }
  QXRESULT GetCredential(const QXWCHAR* name, IQXCredential** out) override {
    if (out == nullptr || name == nullptr) return E_POINTER;
    *out = nullptr;
    // The null check above must come first, because building the view reads the name up to its
    // terminator.
    if (std::u16string_view(name) == u"password") return CSI_E_NO_CREDENTIAL;
    return m_shown->GetCredential(name, out);
  }
  QXRESULT Clone(IQXEntity** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    IQXEntity* clone = nullptr;
    const QXRESULT hr = m_shown->Clone(&clone);
    if (QX_FAILED(hr)) return hr;
    // Takes over the reference that Clone returned. The view adds its own, so the clone outlives
    // held on success and is released if making the view throws.
    qx::Reference<IQXEntity> held;
    held.attach(clone);
    return qx::callAtBoundary([&] {
      CObserverEntity* view = new CObserverEntity(clone);
      view->AddRef();
      *out = view;
    });
  }

 private:
  qx::Reference<IQXEntity> m_shown;
  bool m_authentic = false;

  static QXRESULT answerAuthentic(qx::ComObject* object, QXREFIID, void** out, uint32_t) {
    CObserverEntity* self = static_cast<CObserverEntity*>(object);
    // The wrapper claims the authentic interface only when the wrapped entity has it, so observers
    // can still tell the two kinds apart.
    if (!self->m_authentic) return E_NOINTERFACE;
    self->AddRef();
    *out = static_cast<IQXAuthenticEntity*>(self);
    return S_OK;
  }
};

}  // namespace

const qx::qcom::InterfaceData* CObserverEntity::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXEntity, qx::qcom::interfaceOffset<IQXAuthenticEntity, CObserverEntity>()),
      qx::qcom::callbackRow(&IID_IQXAuthenticEntity, &CObserverEntity::answerAuthentic),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

namespace csimgr {

QXRESULT addObserver(IQXUnknown* observer) {
  return qx::callAtBoundary([&] {
    qx::sync::LockGuard guard(&listMutex());
    if (g_observers == nullptr) {
      g_observers = new qx::collections::qcom::LinkedList();
      // The global is a raw pointer, so this is its owning reference; removeObserver and
      // dropObservers later take it over with attach.
      g_observers->AddRef();
    }
    g_observers->add(observer);
  });
}

QXRESULT removeObserver(IQXUnknown* observer) {
  return qx::callAtBoundary([&] {
    // Declared ahead of the guard so that the emptied list is released after the mutex is
    // unlocked.
    qx::Reference<qx::collections::qcom::LinkedList> emptied;
    {
      qx::sync::LockGuard guard(&listMutex());
      if (g_observers == nullptr) throw qx::RangeErrorException();
      // Throws the list's range error for an observer that is not in it.
      g_observers->remove(g_observers->indexOf(observer));
      if (g_observers->isEmpty()) {
        emptied.attach(g_observers);
        g_observers = nullptr;
      }
    }
  });
}

void prepareObservers() {
  try {
    listMutex();
  } catch (...) {
  }
}

void dropObservers() {
  qx::Reference<qx::collections::qcom::LinkedList> dropped;
  try {
    qx::sync::LockGuard guard(&listMutex());
    dropped.attach(g_observers);
    g_observers = nullptr;
  } catch (...) {
  }
}

void notifyObservers(uint32_t event, IQXEntity* entity, void* reserved, QXRESULT result) {
  // Holds a reference to each observer, so one that is removed during the walk stays alive and is
  // still told of this event.
  std::vector<qx::Reference<IQXUnknown>> snapshot;
  qx::Reference<IQXEntity> shown;
  try {
    {
      qx::sync::LockGuard guard(&listMutex());
      if (g_observers == nullptr) return;
      const int32_t count = g_observers->getSize();
      snapshot.reserve(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) snapshot.push_back(g_observers->get(i));
    }
    if (entity != nullptr) shown = new CObserverEntity(entity);
  } catch (...) {
    // Observers cannot make a login or logout fail.
    return;
  }
  for (const qx::Reference<IQXUnknown>& element : snapshot) {
    IQXSecurityObserver* observer = nullptr;
    if (QX_FAILED(element->QueryInterface(IID_IQXSecurityObserver, reinterpret_cast<void**>(&observer))) ||
        observer == nullptr) {
      continue;
    }
    observer->OnSecurityEvent(event, shown.get(), reserved, result);
    observer->Release();
  }
}

}  // namespace csimgr
