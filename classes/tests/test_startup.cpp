// Start-up and shut-down of the class library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include <qx/lang/Class.h>
#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>
#include <qx/text/charset/CodecManager.h>

#include "qxtest_text.h"

namespace {

// What start-up registers today; the list grows with the classes built.
const char16_t* const kExpectedClasses[] = {
    u"CQXAbstractByteBuffer", u"CQXAbstractCharBuffer", u"CQXAtomic", u"qx::Class", u"CQXComObject",
    u"CQXEvent", u"qx::sync::FakeAtomic", u"CQXFakeMutex", u"CQXGate", u"CQXGuid", u"CQXLockObject",
    u"CQXMTByteBuffer", u"CQXMTCharBuffer", u"CQXMutex", u"CQXObject", u"CQXROByteBuffer", u"CQXROCharBuffer",
    u"CQXRWByteBuffer", u"CQXRWCharBuffer", u"CQXRWLock", u"CQXSemaphore", u"CQXString", u"CQXSyncObject",
    u"qx::Exception", u"qx::ClassNotFoundException", u"qx::OutOfMemoryException",
    u"qx::UnsupportedOperationException", u"qx::IntDivByZeroException", u"qx::MathOverflowException",
    // The converters the codec table names.
    u"qx::text::charset::CTBASCII", u"qx::text::charset::BTCASCII", u"qx::text::charset::CTBISO8859_1",
    u"qx::text::charset::BTCISO8859_1", u"qx::text::charset::CTBCP437", u"qx::text::charset::BTCCP437",
    u"qx::text::charset::CTBCP1252", u"qx::text::charset::BTCCP1252", u"qx::text::charset::CTBUTF8",
    u"qx::text::charset::BTCUTF8", u"qx::text::charset::CTBUTF16LE", u"qx::text::charset::BTCUTF16LE",
    u"qx::text::charset::CTBUTF16BE", u"qx::text::charset::BTCUTF16BE", u"qx::text::charset::CTBUTF32LE",
    u"qx::text::charset::BTCUTF32LE", u"qx::text::charset::CTBUTF32BE", u"qx::text::charset::BTCUTF32BE",
    u"qx::text::charset::CTBAMP7", u"qx::text::charset::BTCAMP7",
    // Numbers, collections, streams, threads and sockets.
    u"CQXInteger32", u"CQXBigInteger", u"CQXBigDecimal", u"CQXArrayList", u"CQXLinkedList", u"CQXHashMap",
    u"CQXList", u"CQXMap", u"CQXComparator", u"CQXThread", u"CQXRunnable", u"CQXStringWriter",
    u"qx::net::TcpSocket", u"CQXLocale",
};

using qxtest::narrow;

}  // namespace

// The test makes no start call of its own, so the classes must already be registered when it runs.
// An unknown name shows as an exception from forName; EXPECT_NO_THROW records it and lets the loop
// go on to the next name.
TEST(StartupLoaded, BuiltInClassesCodecsAndTheGlobalLock) {
  for (const char16_t* name : kExpectedClasses) {
    // Stays null when forName throws, which keeps the check of getName below from using it.
    const qx::Class* cls = nullptr;
    EXPECT_NO_THROW(cls = qx::Class::forName(name)) << narrow(name);
    if (cls) {
      EXPECT_EQ(std::u16string(cls->getName()), std::u16string(name));
    }
  }
  // Every row of the built-in table, and UTF-8 with its aliases.
  for (const qx::ClassTableRow* row = qx::builtinClassTable(); row->type != nullptr; ++row)
    EXPECT_NO_THROW(qx::Class::forName(row->name)) << narrow(row->name);
  qx::text::charset::CodecManager* codecs = qx::text::charset::CodecManager::getInstance();
  // This table ends at a null name, the class table above at a null type.
  for (const auto* row = qx::text::charset::builtinCodecTable(); row->name != nullptr; ++row) {
    qx::Reference<qx::Object> decoder(codecs->getDecoder(row->name));
    EXPECT_TRUE(decoder) << narrow(row->name);
  }
  for (const char16_t* name : {u"UTF-8", u"utf8", u"UTF_8", u"CP65001"}) {
    qx::Reference<qx::Object> decoder(codecs->getDecoder(name));
    qx::Reference<qx::Object> encoder(codecs->getEncoder(name));
    EXPECT_TRUE(decoder && encoder) << narrow(name);
    if (decoder) {
      // Compares Class pointers, which relies on forName giving the same object again for a name.
      // All four spellings must reach the same decoder class.
      EXPECT_EQ(decoder->getClass(), qx::Class::forName(u"qx::text::charset::BTCUTF8"));
    }
  }

  // Fatal, since the lines below call through the pointer.
  ASSERT_NE(g_pGlobalLock, nullptr);
  EXPECT_EQ(qx::globalLock(), g_pGlobalLock);
  EXPECT_EQ(qx::getLibraryStartResult(), S_OK);
  EXPECT_TRUE(g_pGlobalLock->tryWait());
  // Gives back what tryWait took; otherwise the lock would stay held for the tests that follow in
  // this process.
  g_pGlobalLock->signal();
}

TEST(StartupLoaded, NestedStartAndStopOnlyCount) {
  // Both pointers are taken before the inner start, so a lock or class that was rebuilt would show
  // as a different address.
  qx::sync::LockObject* lock = g_pGlobalLock;
  const qx::Class* before = qx::Class::forName(u"CQXString");
  EXPECT_EQ(QXCLLibInit(), S_OK);
  EXPECT_EQ(g_pGlobalLock, lock);
  EXPECT_EQ(qx::Class::forName(u"CQXString"), before);
  // Pairs with the QXCLLibInit above. One stop too many could take the library down for the
  // remaining tests in this process.
  EXPECT_EQ(QXCLLibUninit(), S_OK);
  // The inner stop freed nothing.
  EXPECT_EQ(g_pGlobalLock, lock);
  EXPECT_EQ(qx::Class::forName(u"CQXString"), before);
}

// The last stop, a stop without start, a restart, an unload and a reload, in
// a process of its own that loads the library at run time.
TEST(StartupChild, LoadStopRestartUnloadReload) {
  // The child program is found through this variable, so without it there is nothing to run; a
  // skip keeps that apart from a failure.
  if (!qxtest::hasEnv("QX_TEST_BIN_DIR")) GTEST_SKIP() << "QX_TEST_BIN_DIR is not set";
  std::string cmd = qxtest::env("QX_TEST_BIN_DIR") + "/qxtest_startup_child " + QX_TEST_INSTALL_DIR + "/libqxclasses.so";
  // system returns a wait status and not the exit code: an exit with 3 arrives as 0x300.
  // WEXITSTATUS has a meaning only once WIFEXITED holds, hence the fatal check in between.
  int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step, see stderr";
}
