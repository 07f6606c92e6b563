// The result a library call reports by throwing: the exception's result,
// or S_OK when the body returns. Other exceptions pass through, so a test
// cannot pass on a stray one.
#ifndef QX_TESTS_RESULT_OF_H
#define QX_TESTS_RESULT_OF_H

#include <qx/lang/Exception.h>

template <class F>
QXRESULT resultOf(F&& body) {
  try {
    body();
  } catch (const qx::Exception& e) {
    return e.getResult();
  }
  return S_OK;
}

#endif  // QX_TESTS_RESULT_OF_H
