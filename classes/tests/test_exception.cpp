// The exception hierarchy and the boundary rule of interface methods.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <qx/lang/Exception.h>
#include <qx/util/CharBuffers.h>

#include "qxtest_text.h"

namespace {

using qx::Reference;

using qxtest::narrow;

// Throws a fresh E for each listed base. E needs a default constructor, and type_identity hands
// the base type to the lambda without creating a base object.
template <class E, class... Bases>
void expectCaughtAs(const char* name) {
  // Every listed base catches it, and its result stays E_FAIL.
  auto check = [&](auto tag) {
    using B = typename decltype(tag)::type;
    try {
      throw E();
    } catch (const B& e) {
      EXPECT_EQ(E_FAIL, e.getResult()) << name;
      return;
    } catch (...) {
    }
    // Reached only when the catch-all took the exception, since the matching handler returns. The
    // failure is not fatal, so the remaining bases are still tried.
    ADD_FAILURE() << name << " not caught by a base";
  };
  (check(std::type_identity<Bases>{}), ...);
}

// Each call names the class thrown first and then the bases that must catch it. A list need not be
// complete: a base left out is simply not checked.
TEST(LangException, HierarchyCatchesByBase) {
  expectCaughtAs<qx::IntDivByZeroException, qx::IntErrorException, qx::ExternalException, qx::Exception>(
      "IntDivByZero");
  expectCaughtAs<qx::IntOverflowException, qx::IntErrorException, qx::ExternalException>("IntOverflow");
  expectCaughtAs<qx::MathUnderflowException, qx::MathErrorException, qx::ExternalException>("MathUnderflow");
  expectCaughtAs<qx::MathInvalidOpException, qx::MathErrorException>("MathInvalidOp");
  expectCaughtAs<qx::MathDivByZeroException, qx::MathErrorException>("MathDivByZero");
  expectCaughtAs<qx::MathOverflowException, qx::MathErrorException>("MathOverflow");
  expectCaughtAs<qx::AccessViolationException, qx::ExternalException>("AccessViolation");
  expectCaughtAs<qx::ArrayBoundsException, qx::ExternalException>("ArrayBounds");
  expectCaughtAs<qx::IllegalInstructionException, qx::ExternalException>("IllegalInstruction");
  expectCaughtAs<qx::StackOverflowException, qx::ExternalException>("StackOverflow");
  expectCaughtAs<qx::UserAbortException, qx::ExternalException>("UserAbort");
  expectCaughtAs<qx::CastFailedException, qx::Exception>("CastFailed");
  expectCaughtAs<qx::ClassNotFoundException, qx::Exception>("ClassNotFound");
  expectCaughtAs<qx::CloneNotSupportedException, qx::Exception>("CloneNotSupported");
  expectCaughtAs<qx::IllegalAccessException, qx::Exception>("IllegalAccess");
  expectCaughtAs<qx::IllegalStateException, qx::Exception>("IllegalState");
  expectCaughtAs<qx::InvalidPathException, qx::Exception>("InvalidPath");
  expectCaughtAs<qx::RangeErrorException, qx::Exception>("RangeError");
  expectCaughtAs<qx::ReadOnlyException, qx::Exception>("ReadOnly");
  expectCaughtAs<qx::UnsupportedOperationException, qx::Exception>("UnsupportedOperation");
  // Not every family catches every other.
  try {
    // The math handler stands first, so an integer fault that also derived from the math family
    // would land there and fail the test.
    throw qx::IntDivByZeroException();
  } catch (const qx::MathErrorException&) {
    ADD_FAILURE() << "an integer fault is no math fault";
  } catch (const qx::IntErrorException&) {
  }
}

TEST(LangException, ResultsAndDescriptions) {
  EXPECT_EQ(E_FAIL, qx::ResultException().getResult());
  EXPECT_EQ(E_INVALIDARG, qx::ResultException(E_INVALIDARG).getResult());
  qx::ResultException described(E_ACCESSDENIED, qx::String(u"no entry"));
  EXPECT_EQ("no entry", narrow(described.getDescription()));
  EXPECT_EQ(0, qx::Exception().getDescription().getLength());
  EXPECT_EQ(0, qx::ClassNotFoundException().getDescription().getLength());
  // The class name passed in is the description itself, with no text added around it.
  EXPECT_EQ("CQXNothing", narrow(qx::ClassNotFoundException(qx::String(u"CQXNothing")).getDescription()));

  // Copies carry the description and the added field; their counts are
  // their own.
  described.AddRef();
  qx::ResultException copy(described);
  EXPECT_EQ(E_ACCESSDENIED, copy.getResult());
  EXPECT_EQ("no entry", narrow(copy.getDescription()));
  // The source was given a reference just before the copy. Without it both counts would be 0, and
  // a count copied by mistake would go unnoticed.
  EXPECT_EQ(0u, copy.GetRefCount());
  qx::ResultException assigned;
  assigned = described;
  EXPECT_EQ(E_ACCESSDENIED, assigned.getResult());
  EXPECT_EQ("no entry", narrow(assigned.getDescription()));
  // Self-assignment must not drop the description before it is read again.
  assigned = assigned;
  EXPECT_EQ("no entry", narrow(assigned.getDescription()));
  // Still the one reference from above: neither being copied from nor being assigned from changes
  // the source's count.
  EXPECT_EQ(1u, described.GetRefCount());
}


// The same exception is caught once through the standard library's base and once through the qx
// base, so code that knows only one of them handles it.
TEST(LangException, OutOfMemoryIsAlsoTheRuntimesBadAlloc) {
  try {
    throw qx::OutOfMemoryException();
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ("bad allocation", e.what());
  }
  try {
    throw qx::OutOfMemoryException();
  } catch (const qx::Exception& e) {
    EXPECT_EQ(E_OUTOFMEMORY, e.getResult());
  }
  EXPECT_THROW(qx::outOfMemoryHandler(), qx::OutOfMemoryException);
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, which by default ends the process on a request this large
// instead of letting the allocation fail.
TEST(LangException, HandlerTurnsCoreAllocationFailureIntoOutOfMemory) {
  // The handler outlives this test unless replaced, so the previous one is kept and put back at
  // the end.
  QXNewHandler previous = QXSetNewHandler(&qx::outOfMemoryHandler);
  try {
    // 2^62 bytes is more than a process can address, so the request fails whatever memory the
    // machine has, and the failure reaches the installed handler.
    qxcore::operatorNew(static_cast<size_t>(1) << 62);
    ADD_FAILURE() << "the allocation succeeded";
  } catch (const qx::OutOfMemoryException& e) {
    EXPECT_EQ(E_OUTOFMEMORY, e.getResult());
  }
  QXSetNewHandler(previous);
}
#endif

// The record is only kept as an address and compared, so any object will do for it. A copy shares
// the pointer, and a fault created without a record reports null.
TEST(LangException, ExternalFamilyKeepsItsRecordOnly) {
  int record = 0;
  qx::ExternalException fault(&record);
  EXPECT_EQ(&record, fault.getExceptionPointers());
  qx::ExternalException copy(fault);
  EXPECT_EQ(&record, copy.getExceptionPointers());
  EXPECT_EQ(nullptr, qx::IntDivByZeroException().getExceptionPointers());
  // No exception class supports cloning.
  EXPECT_THROW(fault.clone(), qx::CloneNotSupportedException);
  EXPECT_THROW(qx::ResultException().clone(), qx::CloneNotSupportedException);
}

// A buffer whose read lock throws whatever the test asks for, so that the
// boundary rule is seen through a real interface method.
class ThrowingBuffer : public qx::util::RWCharBuffer {
 public:
  // Set anew for each case before the call. An empty function would itself throw bad_function_call
  // when the lock is taken.
  std::function<void()> thrower;
  const char16_t* getReadLock() const override {
    thrower();
    // Only reached if the thrower returns, which none of the cases below does.
    return nullptr;
  }
};

// The result of a ResultException passes through unchanged, both out-of-memory types become
// E_OUTOFMEMORY, and whatever else is thrown, even an int, becomes E_FAIL.
TEST(LangException, InterfaceMethodsTurnExceptionsIntoResults) {
  const struct {
    const char* name;
    std::function<void()> thrower;
    QXRESULT expected;
  } cases[] = {
      {"ClassNotFound", [] { throw qx::ClassNotFoundException(); }, E_FAIL},
      {"Result", [] { throw qx::ResultException(E_NOINTERFACE); }, E_NOINTERFACE},
      {"ResultSuccess", [] { throw qx::ResultException(QX_RC(0x80070026u)); }, QX_RC(0x80070026u)},
      {"OutOfMemory", [] { throw qx::OutOfMemoryException(); }, E_OUTOFMEMORY},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"runtime_error", [] { throw std::runtime_error("x"); }, E_FAIL},
      {"int", [] { throw 42; }, E_FAIL},
  };
  Reference<ThrowingBuffer> buffer(new ThrowingBuffer);
  for (const auto& c : cases) {
    buffer->thrower = c.thrower;
    // Starts non-null so that the null expected after the call proves that the method cleared the
    // output on failure.
    const char16_t* data = u"stale";
    // The call goes through the interface's GetReadLock, which reaches the overridden getReadLock
    // and has to stop its exception.
    EXPECT_EQ(c.expected, static_cast<IQXCharBuffer*>(buffer.get())->GetReadLock(&data)) << c.name;
    EXPECT_EQ(nullptr, data) << c.name;
  }
  // The boundary helper on its own: a thrown result is returned, a returned success code such as
  // S_FALSE is not flattened to S_OK, and a callable that returns nothing counts as S_OK.
  EXPECT_EQ(E_INVALIDARG, qx::callAtBoundary([]() -> QXRESULT { throw qx::ResultException(E_INVALIDARG); }));
  EXPECT_EQ(S_FALSE, qx::callAtBoundary([] { return S_FALSE; }));
  EXPECT_EQ(S_OK, qx::callAtBoundary([] {}));
}

}  // namespace
