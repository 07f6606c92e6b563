// Run-time classes and the class registry. A class is a registered name,
// the language's type information and an optional creator of new
// instances; the registry finds classes by name and by type.
#ifndef QX_LANG_CLASS_H
#define QX_LANG_CLASS_H

#include <typeinfo>

#include <qx/lang/Object.h>

namespace qx {

class ClassManagerBase;

class QXCLASSES_API Class : public Object {
 public:
  // Makes a new object, count 0 and not yet referenced.
  typedef Object* (*Creator)();

  ~Class() override;

  // The registered name (not copied: it outlives the class).
  virtual const QXWCHAR* getName() const;
  // The object's dynamic type is exactly this class's type; an object of
  // a subclass is not an instance.
  virtual bool isInstance(const Object& object) const;
  // A new object from the creator, not yet referenced;
  // qx::IllegalAccessException when the class has no creator.
  virtual Object* createInstance() const;

  const std::type_info* getType() const noexcept { return m_type; }

  // Through the registry, created on first use. qx::ClassNotFoundException
  // when nothing is registered under the name (exact, case-sensitive) or
  // type; its description is the name, or the type's readable name.
  static const Class* forName(const QXWCHAR* name);
  static const Class* forType(const std::type_info* type);
  static const Class* forType(const std::type_info& type);

 private:
  friend class ClassManagerBase;
  Class(const QXWCHAR* name, const std::type_info* type, Creator creator) noexcept;
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  const QXWCHAR* m_name;
  const std::type_info* m_type;
  Creator m_creator;
};

// One row of a class table: {registered name, type, creator or null}. A
// table ends with a row whose type is null.
struct ClassTableRow {
  const QXWCHAR* name;
  const std::type_info* type;
  Class::Creator creator;
};

// The registry: classes by name (ordered by QXStrCmpW) and by type (ordered
// by the type information's collation), both maps holding a reference to
// the same classes. Lookups hand out classes without adding a reference:
// they live as long as the registry.
//
// The maps have no lock: classes are registered at library start-up before
// other threads look them up. Only the creation and destruction of the
// registry itself are locked.
class QXCLASSES_API ClassManagerBase {
 public:
  // The registry, created empty on first call; later calls take no lock.
  static ClassManagerBase* getInstance();
  // Destroys the registry and every class in it; nothing when there is
  // none. Classes handed out before are gone afterwards.
  static void freeInstance();

  // The first registration of a name wins: a name already present changes
  // nothing. A type already present keeps its first class for lookupType.
  // A null name or type is refused with qx::ResultException (E_INVALIDARG).
  // Out of memory leaves the registry as it was.
  void registerClass(const QXWCHAR* name, const std::type_info* type, Class::Creator creator);
  // Every row in order up to the one whose type is null.
  void registerTable(const ClassTableRow* rows);

  const Class* lookupName(const QXWCHAR* name) const;
  const Class* lookupType(const std::type_info* type) const;

 private:
  ClassManagerBase();
  ~ClassManagerBase();
  ClassManagerBase(const ClassManagerBase&) = delete;
  ClassManagerBase& operator=(const ClassManagerBase&) = delete;

  struct Store;
  Store* m_store;
};

// The library's built-in class table, ended by a row whose type is null.
QXCLASSES_API const ClassTableRow* builtinClassTable() noexcept;
// Registers the built-in table into the registry (start-up calls it once;
// a second call changes nothing, as the first registration of a name wins).
QXCLASSES_API void registerBuiltinClasses();

}  // namespace qx

#endif  // QX_LANG_CLASS_H
