// The exception hierarchy of the class library. Every exception is an
// object with a description and a result code, so that an interface method
// can turn whatever was thrown inside it into the result it returns.
#ifndef QX_LANG_EXCEPTION_H
#define QX_LANG_EXCEPTION_H

#include <new>
#include <type_traits>
#include <typeinfo>

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx {

class QXCLASSES_API Exception : public Object {
 public:
  Exception();
  explicit Exception(const String& description);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  virtual String getDescription() const;
  // E_FAIL unless a subclass says otherwise.
  virtual QXRESULT getResult() const;

 private:
  String m_description;
};

#define QX_DECLARE_EXCEPTION(Name, Base)              \
  class QXCLASSES_API Name : public Base {            \
   public:                                            \
    Name();                                           \
    explicit Name(const String& description);         \
    Name(const Name& other);                          \
    Name& operator=(const Name& other);               \
    ~Name() override;                                 \
  }

QX_DECLARE_EXCEPTION(CastFailedException, Exception);
QX_DECLARE_EXCEPTION(ClassNotFoundException, Exception);
QX_DECLARE_EXCEPTION(CloneNotSupportedException, Exception);
QX_DECLARE_EXCEPTION(IllegalAccessException, Exception);
QX_DECLARE_EXCEPTION(IllegalStateException, Exception);
QX_DECLARE_EXCEPTION(InvalidPathException, Exception);
QX_DECLARE_EXCEPTION(RangeErrorException, Exception);
QX_DECLARE_EXCEPTION(ReadOnlyException, Exception);
QX_DECLARE_EXCEPTION(UnsupportedOperationException, Exception);

// Carries any result code; E_FAIL when none is given. The library throws it
// for every failed call into the core or into a component interface.
class QXCLASSES_API ResultException : public Exception {
 public:
  ResultException();
  explicit ResultException(QXRESULT result);
  ResultException(QXRESULT result, const String& description);
  ResultException(const ResultException& other);
  ResultException& operator=(const ResultException& other);
  ~ResultException() override;

  QXRESULT getResult() const override;

 private:
  QXRESULT m_result;
};

// Also the runtime's out-of-memory exception, whose text reads
// "bad allocation". E_OUTOFMEMORY.
class QXCLASSES_API OutOfMemoryException : public Exception, public std::bad_alloc {
 public:
  OutOfMemoryException();
  OutOfMemoryException(const OutOfMemoryException& other);
  OutOfMemoryException& operator=(const OutOfMemoryException& other);
  ~OutOfMemoryException() override;

  QXRESULT getResult() const override;
  const char* what() const noexcept override;
};

// The operating system's faults. The record (an opaque pointer to what the
// fault was made from) is only kept, never read or freed.
class QXCLASSES_API ExternalException : public Exception {
 public:
  explicit ExternalException(const void* exceptionPointers);
  ExternalException(const ExternalException& other);
  ExternalException& operator=(const ExternalException& other);
  ~ExternalException() override;

  const void* getExceptionPointers() const noexcept { return m_exceptionPointers; }

 protected:
  ExternalException();

 private:
  const void* m_exceptionPointers;
};

#define QX_DECLARE_EXTERNAL_EXCEPTION(Name, Base)     \
  class QXCLASSES_API Name : public Base {            \
   public:                                            \
    Name();                                           \
    Name(const Name& other);                          \
    Name& operator=(const Name& other);               \
    ~Name() override;                                 \
  }

QX_DECLARE_EXTERNAL_EXCEPTION(AccessViolationException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(ArrayBoundsException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(IllegalInstructionException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(StackOverflowException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(UserAbortException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(IntErrorException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(IntDivByZeroException, IntErrorException);
QX_DECLARE_EXTERNAL_EXCEPTION(IntOverflowException, IntErrorException);
QX_DECLARE_EXTERNAL_EXCEPTION(MathErrorException, ExternalException);
QX_DECLARE_EXTERNAL_EXCEPTION(MathInvalidOpException, MathErrorException);
QX_DECLARE_EXTERNAL_EXCEPTION(MathDivByZeroException, MathErrorException);
QX_DECLARE_EXTERNAL_EXCEPTION(MathOverflowException, MathErrorException);
QX_DECLARE_EXTERNAL_EXCEPTION(MathUnderflowException, MathErrorException);

// Throws qx::ResultException with `result`.
[[noreturn]] QXCLASSES_API void throwResult(QXRESULT result);
// Throws qx::ResultException when `result` is a failure; returns it otherwise.
inline QXRESULT checkResult(QXRESULT result) {
  if (QX_FAILED(result)) throwResult(result);
  return result;
}

// The boundary rule of interface methods, for use inside catch (...): a
// qx::Exception gives its getResult, the runtime's out-of-memory exception
// E_OUTOFMEMORY, anything else E_FAIL.
QXCLASSES_API QXRESULT resultFromCurrentException() noexcept;

// The same rule around a callable: its result when it returns one (0 for
// a callable returning nothing), or the code of what it threw.
template <class F>
QXRESULT callAtBoundary(F&& body) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (...) {
    return resultFromCurrentException();
  }
}

// The allocation-failure handler of the class library (see QXSetNewHandler):
// throws a default-constructed qx::OutOfMemoryException.
[[noreturn]] QXCLASSES_API void outOfMemoryHandler();

// Readable (demangled) name of a type, for messages.
QXCLASSES_API String demangledTypeName(const std::type_info& type);

}  // namespace qx

#endif  // QX_LANG_EXCEPTION_H
