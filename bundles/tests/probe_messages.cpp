// The general message bundle plug-in with one more export: how often each
// of its tables was built, for the tests that create bundles from many
// threads.
#include "../qlmessages/qlmessages.cpp"

// 0: DTMSG en_US; 1: DTMSG ja_JP.
extern "C" QX_EXPORT int32_t QlBundleProbeBuildCount(int32_t table) {
  switch (table) {
    case 0: return g_dtmsgEnUS.getBuildCount();
    case 1: return g_dtmsgJaJP.getBuildCount();
    default: return -1;
  }
}
