// The catalog message bundle plug-in with one more export: how often each
// of its tables was built, for the tests that create bundles from many
// threads.
#include "../qlcatalogmsgs/qlcatalogmsgs.cpp"

// 0: QCatalog en_US; 1: QCatalog ja_JP.
extern "C" QX_EXPORT int32_t QlBundleProbeBuildCount(int32_t table) {
  switch (table) {
    case 0: return g_catalogEnUS.getBuildCount();
    case 1: return g_catalogJaJP.getBuildCount();
    default: return -1;
  }
}
