// The exception hierarchy and the boundary rule.
#include <cxxabi.h>

#include <cstdlib>

#include <qx/lang/Exception.h>

namespace qx {

// Defines the exception classes and turns a caught exception into a result code. Exception carries
// a description and answers E_FAIL; ResultException and OutOfMemoryException answer with codes of
// their own. Code that must not let exceptions out calls resultFromCurrentException() inside a
// catch block, which maps whatever is in flight to a QXRESULT, while throwResult() goes the other
// way. The simple classes are produced by two macros, one for those with a description and one for
// those derived from ExternalException.
Exception::Exception() = default;
Exception::Exception(const String& description) : m_description(description) {}
Exception::Exception(const Exception& other) : Object(other), m_description(other.m_description) {}
Exception& Exception::operator=(const Exception& other) {
  // Just the description is assigned; the Object base is left as it is.
  if (this != &other) m_description.setAddRef(other.m_description);
  return *this;
}
Exception::~Exception() = default;

String Exception::getDescription() const { return m_description; }
// The default code, reported by the classes that do not supply a result of their own.
QXRESULT Exception::getResult() const { return E_FAIL; }

#define QX_DEFINE_EXCEPTION(Name, Base)                                 \
  Name::Name() = default;                                               \
  Name::Name(const String& description) : Base(description) {}          \
  Name::Name(const Name& other) = default;                              \
  Name& Name::operator=(const Name& other) {                            \
    Base::operator=(other);                                             \
    return *this;                                                       \
  }                                                                     \
  Name::~Name() = default;

// Each line defines the constructors, copy operations and destructor of one class. No getResult()
// comes with them, so these types tell each other apart in a catch clause but not by result code.
QX_DEFINE_EXCEPTION(CastFailedException, Exception)
QX_DEFINE_EXCEPTION(ClassNotFoundException, Exception)
QX_DEFINE_EXCEPTION(CloneNotSupportedException, Exception)
QX_DEFINE_EXCEPTION(IllegalAccessException, Exception)
QX_DEFINE_EXCEPTION(IllegalStateException, Exception)
QX_DEFINE_EXCEPTION(InvalidPathException, Exception)
QX_DEFINE_EXCEPTION(RangeErrorException, Exception)
QX_DEFINE_EXCEPTION(ReadOnlyException, Exception)
QX_DEFINE_EXCEPTION(UnsupportedOperationException, Exception)

ResultException::ResultException() : m_result(E_FAIL) {}
ResultException::ResultException(QXRESULT result) : m_result(result) {}
ResultException::ResultException(QXRESULT result, const String& description)
    : Exception(description), m_result(result) {}
ResultException::ResultException(const ResultException& other) = default;
// Both parts must be assigned: the base operator copies the description and knows nothing of
// m_result.
ResultException& ResultException::operator=(const ResultException& other) {
  if (this != &other) {
    Exception::operator=(other);
    m_result = other.m_result;
  }
  return *this;
}
ResultException::~ResultException() = default;
QXRESULT ResultException::getResult() const { return m_result; }

OutOfMemoryException::OutOfMemoryException() = default;
OutOfMemoryException::OutOfMemoryException(const OutOfMemoryException& other) = default;
OutOfMemoryException& OutOfMemoryException::operator=(const OutOfMemoryException& other) {
  Exception::operator=(other);
  return *this;
}
OutOfMemoryException::~OutOfMemoryException() = default;
QXRESULT OutOfMemoryException::getResult() const { return E_OUTOFMEMORY; }
// Returns a literal, so asking for the text needs no memory at a time when none may be left.
const char* OutOfMemoryException::what() const noexcept { return "bad allocation"; }

ExternalException::ExternalException() : m_exceptionPointers(nullptr) {}
// The pointer is kept as given and copied with the exception. The destructor does not free it, so
// what it points to must live as long as it is used.
ExternalException::ExternalException(const void* exceptionPointers)
    : m_exceptionPointers(exceptionPointers) {}
ExternalException::ExternalException(const ExternalException& other) = default;
ExternalException& ExternalException::operator=(const ExternalException& other) {
  if (this != &other) {
    Exception::operator=(other);
    m_exceptionPointers = other.m_exceptionPointers;
  }
  return *this;
}
ExternalException::~ExternalException() = default;

#define QX_DEFINE_EXTERNAL_EXCEPTION(Name, Base)                        \
  Name::Name() = default;                                               \
  Name::Name(const Name& other) = default;                              \
  Name& Name::operator=(const Name& other) {                            \
    Base::operator=(other);                                             \
    return *this;                                                       \
  }                                                                     \
  Name::~Name() = default;

// The second name is the class whose operator= is called: assigning an IntOverflowException passes
// through IntErrorException to ExternalException, which copies the pointer. The default
// constructors leave that pointer null.
QX_DEFINE_EXTERNAL_EXCEPTION(AccessViolationException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(ArrayBoundsException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(IllegalInstructionException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(StackOverflowException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(UserAbortException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(IntErrorException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(IntDivByZeroException, IntErrorException)
QX_DEFINE_EXTERNAL_EXCEPTION(IntOverflowException, IntErrorException)
QX_DEFINE_EXTERNAL_EXCEPTION(MathErrorException, ExternalException)
QX_DEFINE_EXTERNAL_EXCEPTION(MathInvalidOpException, MathErrorException)
QX_DEFINE_EXTERNAL_EXCEPTION(MathDivByZeroException, MathErrorException)
QX_DEFINE_EXTERNAL_EXCEPTION(MathOverflowException, MathErrorException)
QX_DEFINE_EXTERNAL_EXCEPTION(MathUnderflowException, MathErrorException)

void throwResult(QXRESULT result) { throw ResultException(result); }

// Must be called while an exception is being handled: with none active, the rethrow ends the
// program. The rethrow lets one function sort the types for every caller.
QXRESULT resultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    // The library's own exceptions are tried first, so an OutOfMemoryException answers through its
    // own getResult() and a plain std::bad_alloc goes to the next handler.
    return e.getResult();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// As a new-handler this ends the allocation attempt by throwing; a handler that returned would
// make operator new try again.
void outOfMemoryHandler() { throw OutOfMemoryException(); }

String demangledTypeName(const std::type_info& type) {
  int status = 0;
  // With null for the output buffer the function allocates one with malloc, so it is released with
  // std::free and not delete.
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // When demangling fails the raw name is used, so the caller still gets a text.
  const char* name = (status == 0 && readable != nullptr) ? readable : type.name();
  // Type names are ASCII.
  int32_t n = 0;
  while (name[n] != '\0') ++n;
  String text(static_cast<int32_t>(n + 1));
  try {
    QXWCHAR* data = text.getWriteLock(n);
    // The step through unsigned char stops a negative char from being sign-extended: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (int32_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(name[i]);
    text.releaseWriteLock(n);
  } catch (...) {
    // The write-lock calls may throw, and the buffer has no owner that would free it during
    // unwinding.
    std::free(readable);
    throw;
  }
  std::free(readable);
  return text;
}

}  // namespace qx
