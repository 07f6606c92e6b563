// The client bundle plug-in with one more export: how often each of its
// tables was built, for the tests that create bundles from many threads.
#include "../qlclientmsgs/qlclientmsgs.cpp"

// 0 and 1: ClientResourceBundle en_US and ja_JP; 2 and 3: ZoDuvOzir.
extern "C" QX_EXPORT int32_t QlBundleProbeBuildCount(int32_t table) {
  switch (table) {
    case 0: return g_clientEnUS.getBuildCount();
    case 1: return g_clientJaJP.getBuildCount();
    case 2: return g_zoDuvOzirEnUS.getBuildCount();
    case 3: return g_zoDuvOzirJaJP.getBuildCount();
    default: return -1;
  }
}
