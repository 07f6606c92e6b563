// The one language table of this build.
#include "uistrings.h"

namespace qlutilui {
namespace {
#if defined(QLUTILUI_LANGUAGE_ja_JP)
#include "../strings_ja_JP.inc"
// Picks one language's rows at build time and hands them out as pointer and count; they must
// ascend by id, because FindString does a binary search.
constexpr const UiString* kRows = kUiStrings_ja_JP;
constexpr size_t kCount = sizeof kUiStrings_ja_JP / sizeof kUiStrings_ja_JP[0];
#else
#include "../strings_en_US.inc"
constexpr const UiString* kRows = kUiStrings_en_US;
constexpr size_t kCount = sizeof kUiStrings_en_US / sizeof kUiStrings_en_US[0];
#endif
}  // namespace

UiStringTable BuiltTable() { return {kRows, kCount}; }

}  // namespace qlutilui
