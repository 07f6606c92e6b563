// A 128-bit GUID as a value: text form, parsing, ordering and generation
// over the core library's GUID functions.
#ifndef QX_UTIL_GUID_H
#define QX_UTIL_GUID_H

#include <type_traits>

#include <qx/qxclasses.h>
#include <qx/lang/String.h>

namespace qx::util {

// Exactly the platform's 16-byte GUID record: no other field, no virtual
// table, no qx::Object base, so a Guid can stand wherever a record is
// expected and copying copies the 16 bytes.
class QXCLASSES_API Guid {
 public:
  // Generate hands out a Guid that any library may delete: the core's heap.
  static void* operator new(size_t size) { return qxcore::operatorNew(size); }
  static void operator delete(void* p) noexcept { qxcore::operatorDelete(p); }

  // All 16 bytes zero.
  Guid() noexcept : m_guid{} {}
  Guid(const QXGUID& guid) noexcept : m_guid(guid) {}
  Guid(const Guid& other) noexcept = default;
  // With or without braces; qx::Exception "invalid GUID string" when the
  // text is not a GUID.
  explicit Guid(const QXWCHAR* text);
  ~Guid() = default;

  Guid& operator=(const Guid& other) noexcept = default;
  Guid& operator=(const QXGUID& guid) noexcept {
    m_guid = guid;
    return *this;
  }

  operator const QXGUID&() const noexcept { return m_guid; }

  // A new random GUID on the heap; the caller deletes it. The generator's
  // result is not examined. Out of memory throws the runtime's exception.
  static Guid* Generate();

  // -1, 0 or 1 in the core library's byte order.
  static int32_t compare(const QXGUID& a, const QXGUID& b) noexcept;

  bool operator==(const Guid& other) const noexcept { return compare(m_guid, other.m_guid) == 0; }
  bool operator!=(const Guid& other) const noexcept { return compare(m_guid, other.m_guid) != 0; }
  bool operator<(const Guid& other) const noexcept { return compare(m_guid, other.m_guid) == -1; }
  bool operator>(const Guid& other) const noexcept { return compare(m_guid, other.m_guid) == 1; }
  bool operator<=(const Guid& other) const noexcept { return compare(m_guid, other.m_guid) <= 0; }
  bool operator>=(const Guid& other) const noexcept { return compare(m_guid, other.m_guid) >= 0; }
  bool operator==(const QXGUID& other) const noexcept { return compare(m_guid, other) == 0; }
  bool operator!=(const QXGUID& other) const noexcept { return compare(m_guid, other) != 0; }
  bool operator<(const QXGUID& other) const noexcept { return compare(m_guid, other) == -1; }
  bool operator>(const QXGUID& other) const noexcept { return compare(m_guid, other) == 1; }
  bool operator<=(const QXGUID& other) const noexcept { return compare(m_guid, other) <= 0; }
  bool operator>=(const QXGUID& other) const noexcept { return compare(m_guid, other) >= 0; }

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, 38 characters.
  // A failing core call or buffer lock throws qx::ResultException.
  String toString() const;

 private:
  QXGUID m_guid;
};

static_assert(sizeof(Guid) == sizeof(QXGUID), "a Guid is the bare record");
static_assert(std::is_standard_layout_v<Guid> && std::is_trivially_copyable_v<Guid>,
              "a Guid copies as 16 bytes");

}  // namespace qx::util

#endif  // QX_UTIL_GUID_H
