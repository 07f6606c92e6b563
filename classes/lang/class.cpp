// Run-time classes, the class registry and the built-in class table.
#include <atomic>
#include <map>
#include <mutex>
#include <typeinfo>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/sync/Event.h>
#include <qx/sync/LockObject.h>
#include <qx/sync/Mutex.h>
#include <qx/sync/ReaderWriterLock.h>
#include <qx/sync/Semaphore.h>
#include <qx/util/ByteBuffers.h>
#include <qx/util/CharBuffers.h>
#include <qx/util/Guid.h>
#include <qx/util/TSBuffers.h>

namespace qx {

// ---------------------------------------------------------------------------
// Class

Class::Class(const QXWCHAR* name, const std::type_info* type, Creator creator) noexcept
    : m_name(name), m_type(type), m_creator(creator) {}

Class::~Class() = default;

const QXWCHAR* Class::getName() const { return m_name; }

// Compares the object's dynamic type for equality, so an object of a derived class is not an
// instance of its base class here. A class without type information matches nothing.
bool Class::isInstance(const Object& object) const { return m_type != nullptr && typeid(object) == *m_type; }

// A null creator marks a class that can be looked up but not made by name, such as one with no
// default constructor.
Object* Class::createInstance() const {
  if (m_creator == nullptr) throw IllegalAccessException();
  return m_creator();
}

// An unknown or null name throws ClassNotFoundException; the result is never null. The Class is
// held by the registry, so the pointer must not be relied on after freeInstance().
const Class* Class::forName(const QXWCHAR* name) { return ClassManagerBase::getInstance()->lookupName(name); }

const Class* Class::forType(const std::type_info* type) { return ClassManagerBase::getInstance()->lookupType(type); }

const Class* Class::forType(const std::type_info& type) { return forType(&type); }

// ---------------------------------------------------------------------------
// The registry

namespace {

// Orders names by their characters, not by address, so a caller's own buffer finds the entry made
// from a table's literal.
struct NameLess {
  bool operator()(const QXWCHAR* a, const QXWCHAR* b) const noexcept { return QXStrCmpW(a, b) < 0; }
};

// Uses before() instead of comparing addresses, because one type may have several type_info
// objects when shared libraries are involved.
struct TypeLess {
  bool operator()(const std::type_info* a, const std::type_info* b) const noexcept { return a->before(*b); }
};

// The instance is read without the lock once it is set, so it is published
// with release and read with acquire: a reader that sees the pointer sees
// the constructed registry behind it.
std::atomic<ClassManagerBase*> s_instance{nullptr};
// Guards creation and destruction of the registry. The library's global
// lock is itself made at start-up, after which the registry may already
// exist; this lock exists from load on.
std::mutex s_instanceLock;

}  // namespace

// Two indexes over the same Class objects, each holding a reference. The keys are bare pointers,
// so a registered name and its type_info must outlive the registry; the literals and typeid
// results in the tables do.
struct ClassManagerBase::Store {
  std::map<const QXWCHAR*, Reference<Class>, NameLess> byName;
  std::map<const std::type_info*, Reference<Class>, TypeLess> byType;
};

ClassManagerBase::ClassManagerBase() : m_store(new Store()) {}

ClassManagerBase::~ClassManagerBase() {
  m_store->byType.clear();
  m_store->byName.clear();
  delete m_store;
}

// Creates an empty registry on the first call. The usual path is one atomic load; the lock is
// taken while no instance is seen.
ClassManagerBase* ClassManagerBase::getInstance() {
  ClassManagerBase* instance = s_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> guard(s_instanceLock);
  // Another thread may have created the registry while this one waited for the lock, so the
  // pointer is read again. Relaxed order is enough, as the lock already orders the two threads.
  instance = s_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new ClassManagerBase();
    s_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

// Callers must have finished with the registry and with every Class pointer kept alive by it. A
// later getInstance() starts an empty registry, and the class tables then have to be registered
// again.
void ClassManagerBase::freeInstance() {
  if (s_instance.load(std::memory_order_acquire) == nullptr) return;
  std::lock_guard<std::mutex> guard(s_instanceLock);
  // If another thread freed the registry first, the exchange gives null and the delete does
  // nothing.
  delete s_instance.exchange(nullptr, std::memory_order_acq_rel);
}

// Adds a class to both indexes or, on failure, to neither. No lock is taken here, so the caller
// must keep registration apart from lookups in other threads.
void ClassManagerBase::registerClass(const QXWCHAR* name, const std::type_info* type, Class::Creator creator) {
  // Neither map can hold a null key: it would be compared on every lookup.
  if (name == nullptr || type == nullptr) throwResult(E_INVALIDARG);
  auto& byName = m_store->byName;
  // The first registration of a name wins; a repeat is ignored without an error, even with a
  // different type or creator.
  if (byName.find(name) != byName.end()) return;
  Reference<Class> cls(new Class(name, type, creator));
  auto named = byName.emplace(name, cls).first;
  try {
    // When the type is already present emplace changes nothing: the new name still finds its own
    // Class, while lookupType() keeps answering with the earlier one.
    m_store->byType.emplace(type, cls);
  } catch (...) {
    // Without this a failed insertion would leave a class that is found by name but not by type.
    byName.erase(named);
    throw;
  }
}

// Reads rows up to the first null type, so a table must end with such a row. A null table adds
// nothing. A row with a type but no name throws from registerClass(), and the rows before it stay
// registered.
void ClassManagerBase::registerTable(const ClassTableRow* rows) {
  for (const ClassTableRow* row = rows; row != nullptr && row->type != nullptr; ++row) {
    registerClass(row->name, row->type, row->creator);
  }
}

const Class* ClassManagerBase::lookupName(const QXWCHAR* name) const {
  // A null name skips the search, where the comparison would read through it, and ends in the same
  // exception with an empty text.
  if (name != nullptr) {
    auto found = m_store->byName.find(name);
    if (found != m_store->byName.end()) return found->second.get();
  }
  throw ClassNotFoundException(String(name != nullptr ? name : u""));
}

const Class* ClassManagerBase::lookupType(const std::type_info* type) const {
  if (type == nullptr) throw ClassNotFoundException();
  auto found = m_store->byType.find(type);
  // The exception carries the readable type name, since no registered name exists to report.
  if (found == m_store->byType.end()) throw ClassNotFoundException(demangledTypeName(*type));
  return found->second.get();
}

// ---------------------------------------------------------------------------
// The built-in class table. Rows follow the library's class table order,
// which decides which row wins when a name or a type appears twice. A class
// added to the library gets its row here, at its place in that order.

namespace {

// Gives each class a plain function whose address can stand in a table row. T needs an accessible
// default constructor.
template <class T>
Object* create() {
  return new T();
}

// The u prefix is pasted onto the name, so the name must be written as a string literal.
#define QX_ROW(name, type) \
  { u##name, &typeid(type), nullptr }
// Taking the address of create<type> instantiates it, so a type that is abstract or lacks a
// default constructor must use QX_ROW instead.
#define QX_ROW_NEW(name, type) \
  { u##name, &typeid(type), &create<type> }

// A row whose name has already appeared is skipped by registerClass(), so moving rows can change
// whether a class may be created by name. The last row's null type ends the table.
const ClassTableRow s_builtinClasses[] = {
    QX_ROW("CQXAbstractByteBuffer", util::AbstractByteBuffer),
    QX_ROW("CQXAbstractCharBuffer", util::AbstractCharBuffer),
    QX_ROW("CQXAtomic", sync::Atomic),
    QX_ROW("qx::Class", Class),
    QX_ROW("CQXComObject", ComObject),
    QX_ROW_NEW("CQXEvent", sync::Event),
    QX_ROW("qx::sync::FakeAtomic", sync::FakeAtomic),
    QX_ROW_NEW("CQXFakeMutex", sync::FakeMutex),
    QX_ROW_NEW("CQXGate", sync::Gate),
    QX_ROW("CQXGuid", util::Guid),
    QX_ROW("CQXLockObject", sync::LockObject),
    QX_ROW_NEW("CQXMTByteBuffer", util::MTByteBuffer),
    QX_ROW_NEW("CQXMTCharBuffer", util::MTCharBuffer),
    QX_ROW_NEW("CQXMutex", sync::Mutex),
    QX_ROW_NEW("CQXObject", Object),
    QX_ROW_NEW("CQXROByteBuffer", util::ROByteBuffer),
    QX_ROW_NEW("CQXROCharBuffer", util::ROCharBuffer),
    QX_ROW_NEW("CQXRWByteBuffer", util::RWByteBuffer),
    QX_ROW_NEW("CQXRWCharBuffer", util::RWCharBuffer),
    QX_ROW_NEW("CQXRWLock", sync::ReaderWriterLock),
    QX_ROW_NEW("CQXSemaphore", sync::Semaphore),
    QX_ROW_NEW("CQXString", String),
    QX_ROW("CQXSyncObject", sync::Object),
    QX_ROW("qx::AccessViolationException", AccessViolationException),
    QX_ROW("qx::ArrayBoundsException", ArrayBoundsException),
    QX_ROW_NEW("qx::CastFailedException", CastFailedException),
    QX_ROW_NEW("qx::ClassNotFoundException", ClassNotFoundException),
    QX_ROW_NEW("qx::CloneNotSupportedException", CloneNotSupportedException),
    QX_ROW_NEW("qx::Exception", Exception),
    QX_ROW("qx::ExternalException", ExternalException),
    QX_ROW_NEW("qx::IllegalAccessException", IllegalAccessException),
    QX_ROW("qx::IllegalInstructionException", IllegalInstructionException),
    QX_ROW_NEW("qx::IllegalStateException", IllegalStateException),
    QX_ROW_NEW("qx::IntDivByZeroException", IntDivByZeroException),
    QX_ROW_NEW("qx::IntErrorException", IntErrorException),
    QX_ROW_NEW("qx::IntOverflowException", IntOverflowException),
    QX_ROW_NEW("qx::InvalidPathException", InvalidPathException),
    // Named a second time without a creator: the rows above win.
    QX_ROW("qx::IntDivByZeroException", IntDivByZeroException),
    QX_ROW("qx::IntErrorException", IntErrorException),
    QX_ROW("qx::IntOverflowException", IntOverflowException),
    QX_ROW("qx::MathDivByZeroException", MathDivByZeroException),
    QX_ROW("qx::MathErrorException", MathErrorException),
    QX_ROW("qx::MathInvalidOpException", MathInvalidOpException),
    QX_ROW("qx::MathOverflowException", MathOverflowException),
    QX_ROW("qx::MathUnderflowException", MathUnderflowException),
    QX_ROW_NEW("qx::OutOfMemoryException", OutOfMemoryException),
    QX_ROW_NEW("qx::RangeErrorException", RangeErrorException),
    QX_ROW_NEW("qx::ReadOnlyException", ReadOnlyException),
    QX_ROW("qx::StackOverflowException", StackOverflowException),
    QX_ROW_NEW("qx::UnsupportedOperationException", UnsupportedOperationException),
    QX_ROW("qx::UserAbortException", UserAbortException),
    {nullptr, nullptr, nullptr},
};

#undef QX_ROW
#undef QX_ROW_NEW

}  // namespace

const ClassTableRow* builtinClassTable() noexcept { return s_builtinClasses; }

// A repeated call finds every name present and adds nothing, unless freeInstance() ran in between.
void registerBuiltinClasses() { ClassManagerBase::getInstance()->registerTable(s_builtinClasses); }

}  // namespace qx
