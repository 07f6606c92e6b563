// A registry store of its own with the fake security plug-ins registered,
// and their control hook bound.
#ifndef QLCSIMGR_TESTS_CSIFIXTURE_H
#define QLCSIMGR_TESTS_CSIFIXTURE_H

#include <dlfcn.h>
#include <unistd.h>

#include <qlsecurity/IQXCsiPlugins.h>
#include <qxcore/qxmodule.h>

#include <string>
#include <vector>

#include "csifake.h"
#include "csitest.h"
#include "plugin_registry.h"
#include "qxtest_child.h"

namespace csitest {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Registers a plug-in library into the current store with qxregsvr.
inline void registerLibrary(const std::string& path) {
  // The tool's exit code is the result. The assertions here leave only this function, so a caller
  // has to look at HasFatalFailure() before it goes on.
  int said = -1;
  const pid_t pid = qxtest::spawnProgram({std::string(QX_TEST_INSTALL_DIR) + "/qxregsvr", path}, &said);
  ASSERT_GT(pid, 0);
  char sink[256];
  // Reads the child's output to its end before waiting for it: a child that fills the pipe would
  // block in its write and never exit.
  while (read(said, sink, sizeof sink) > 0) {
  }
  close(said);
  ASSERT_EQ(qxtest::exitCodeOf(pid), 0);
}

}  // namespace csitest

class CsiFakePlugins : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistryFor(QLCSI_FAKE_PLUGINS);
    // A failed assertion in a called function does not end SetUp, so it is asked for after each
    // step that others depend on.
    if (HasFatalFailure()) return;
    csitest::registerLibrary(QLCSI_FAKE_PLUGINS);
    if (HasFatalFailure()) return;
    // Loads the library, so that its hook can be bound.
    qx::Reference<IQXUnknown> first = create<IQXUnknown>(CSI_PROGID_HSVR, IID_IQXUnknown);
    ASSERT_TRUE(first);
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so the hook
    // found below acts on the same copy that serves the plug-ins. The handle counts as a reference
    // of its own, given back in TearDown.
    m_fakes = dlopen(QLCSI_FAKE_PLUGINS, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(m_fakes, nullptr);
    m_control = reinterpret_cast<CsiFakeControlFn>(dlsym(m_fakes, CSI_FAKE_CONTROL));
    ASSERT_NE(m_control, nullptr);
    m_control("clear", nullptr, 0);
  }

  void TearDown() override {
    // Null when SetUp stopped before the library was bound.
    if (m_fakes != nullptr) dlclose(m_fakes);
    PluginRegistryTest::TearDown();
  }

  template <class Face>
  static qx::Reference<Face> create(const char16_t* progId, const QXIID& iid, QXRESULT* result = nullptr) {
    void* out = nullptr;
    const QXRESULT hr = QXComCreateObjectByProgID(progId, nullptr, iid, &out);
    if (result != nullptr) *result = hr;
    qx::Reference<Face> face;
    // The created object comes with a reference for the caller; attach takes it over, so no
    // further Release is due. On failure the returned reference stays empty.
    if (QX_SUCCEEDED(hr)) face.attach(static_cast<Face*>(out));
    return face;
  }

  // The first line of the command text is its verb and the rest are the script lines. An answer
  // other than 0 fails the test.
  void script(const std::string& lines) { ASSERT_EQ(m_control(("script\n" + lines).c_str(), nullptr, 0), 0); }

  std::vector<std::string> log() {
    std::vector<char> text(1 << 16);
    m_control("log", text.data(), static_cast<int32_t>(text.size()));
    std::vector<std::string> lines;
    std::string all(text.data());
    size_t at = 0;
    while (at < all.size()) {
      const size_t end = all.find('\n', at);
      // The second argument of substr is a length, not a position: in "a\nbc\n" the second line
      // starts at 2 and its end is found at 4, so two characters are taken.
      lines.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // Slot 1 of "DEMO" with login flags 4. A plain handle object takes the place of the policy
  // manager, so a plug-in can be given complete credentials without a policy being loaded.
  static qx::Reference<CCsiEntity> credentials(const char16_t* user = u"ann", const char16_t* password = u"pw") {
    qx::Reference<CQXHandle> manager(new CQXHandle(9));
    return csimgr::buildEntity5(1, qx::String(u"DEMO"), 4, static_cast<qx::ComObject*>(manager.get()),
                                qx::String(user), password);
  }

  void* m_fakes = nullptr;
  CsiFakeControlFn m_control = nullptr;
};


#endif  // QLCSIMGR_TESTS_CSIFIXTURE_H
