// The texts of the setup library's boxes, lists and dialog templates, in
// the one language the library is built with (QX_UI_LANGUAGE). The tables
// are strings_<language>.inc, written by setup/qlutilui/genstrings.py.
#ifndef QLODBCSETUP_TEXTS_H
#define QLODBCSETUP_TEXTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlsetup {

// Gives the setup library its texts by number from a single language table chosen by a build
// macro. The chosen array is reached through kBuilt, and Text() searches it during compilation,
// leaving only a pointer to the text at run time. The kStr constants name the numbers for code,
// while the dialog templates also pass bare numbers. FailureText() joins such a sentence with a
// status text that is known only at run time.
struct SetupString {
  uint16_t id;
  const char* text;
};

namespace texts {
#if defined(QLODBCSETUP_LANGUAGE_ja_JP)
#include "../strings_ja_JP.inc"
// The reference keeps the array type and with it the bound that the loop in Text() needs; a plain
// auto would decay to a pointer, which a range-for cannot walk.
inline constexpr const auto& kBuilt = kSetupStrings_ja_JP;
#else
#include "../strings_en_US.inc"
// Any build that does not define the ja_JP macro lands here, so a further language needs its own
// branch above.
inline constexpr const auto& kBuilt = kSetupStrings_en_US;
#endif
}  // namespace texts

// The text of the id, found while compiling: an id the table lacks does
// not build.
consteval const char* Text(uint16_t id) {
  // A linear search, so the rows need no order here; if an id occurs twice, the first row wins.
  for (const SetupString& row : texts::kBuilt)
    if (row.id == id) return row.text;
  // Reaching a throw means the call is no constant expression, which a consteval function must be,
  // so the compiler rejects it. For the same reason an id held in a run-time variable cannot be
  // passed.
  throw "the language table has no text of this id";
}

// The numbered strings.
constexpr uint16_t kStrCaption = 1002;
// Defining a constant does not check it against the table; only a Text() call with it does. The
// numbers have gaps, such as 1004 to 1009, so don't derive one by counting.
constexpr uint16_t kStrBadName = 1003;
constexpr uint16_t kStrBufferSize = 1004;
constexpr uint16_t kStrBadNameChars = 1009;
constexpr uint16_t kStrOverwrite = 1010;
constexpr uint16_t kStrNoEngineDsns = 1011;
constexpr uint16_t kStrNoServerDsns = 1012;
constexpr uint16_t kStrCannotConvert = 1013;
constexpr uint16_t kStrInvalidPath = 1014;
constexpr uint16_t kStrNoServerEngine = 1015;
constexpr uint16_t kStrEngineName = 1016;
constexpr uint16_t kStrReplication = 1017;
constexpr uint16_t kStrPolicyClassic = 1072;
constexpr uint16_t kStrPolicyMixed = 1073;
constexpr uint16_t kStrPolicyDatabase = 1074;
constexpr uint16_t kStrServerDefault = 1075;

// Box and list texts.
constexpr uint16_t kStrDescriptionGone = 2001;
constexpr uint16_t kStrHintGone = 2002;
constexpr uint16_t kStrNothingReferenced = 2003;
constexpr uint16_t kStrHintTcpSpx = 2004;
constexpr uint16_t kStrHintSpxTcp = 2005;
constexpr uint16_t kStrHintTcp = 2006;
constexpr uint16_t kStrHintSpx = 2007;
constexpr uint16_t kStrLogonFailed = 2008;
constexpr uint16_t kStrLocalConnectFailed = 2009;
constexpr uint16_t kStrCountNamesFailed = 2010;
constexpr uint16_t kStrNamesFailed = 2011;
constexpr uint16_t kStrCreateDictionary = 2012;
constexpr uint16_t kStrNameNotUnique = 2013;
constexpr uint16_t kStrNoDictionaryPath = 2014;
constexpr uint16_t kStrBoundShared = 2015;
constexpr uint16_t kStrUnboundShared = 2016;
constexpr uint16_t kStrDictionaryExists = 2017;
constexpr uint16_t kStrCreateDbFailed = 2018;
constexpr uint16_t kStrSelectDirectory = 2019;
constexpr uint16_t kStrNoDirectory = 2020;
constexpr uint16_t kStrDatabaseInfoFailed = 2021;
constexpr uint16_t kStrYes = 2022;
constexpr uint16_t kStrNo = 2023;
constexpr uint16_t kStrEngineInfoFailed = 2024;
constexpr uint16_t kStrOverwriteFailed = 2025;
constexpr uint16_t kStrCreateEngineFailed = 2026;
constexpr uint16_t kStrModifyEngineFailed = 2027;
constexpr uint16_t kStrRenameEngineFailed = 2028;
constexpr uint16_t kStrOpenModeRange = 2029;
constexpr uint16_t kStrOpenModeGone = 2030;
constexpr uint16_t kStrEngineDsnsFailed = 2031;
constexpr uint16_t kStrNoEngineDsnsFound = 2032;
constexpr uint16_t kStrEngineListFailed = 2033;
constexpr uint16_t kStrErrorsCaption = 2034;
constexpr uint16_t kStrTestCaption = 2035;
constexpr uint16_t kStrNoEnvironment = 2036;
constexpr uint16_t kStrConnected = 2037;
constexpr uint16_t kStrConnectedWithInfo = 2038;
constexpr uint16_t kStrServerForDatabase = 2039;
constexpr uint16_t kStrServerForEngineDsn = 2040;
constexpr uint16_t kStrEngineDsnFailed = 2041;
constexpr uint16_t kStrNoEngine = 2042;
constexpr uint16_t kStrNotWritten = 2043;
constexpr uint16_t kStrControlCharacter = 2044;
constexpr uint16_t kStrASetting = 2045;
constexpr uint16_t kStrBadPort = 2046;
constexpr uint16_t kStrBadServerPort = 2047;
constexpr uint16_t kStrNothingEdited = 2048;
constexpr uint16_t kStrNoName = 2049;
constexpr uint16_t kStrNeedsDatabase = 2050;
constexpr uint16_t kStrOldNameKept = 2051;
constexpr uint16_t kStrNotRemoved = 2052;
constexpr uint16_t kStrLockFailed = 2053;
constexpr uint16_t kStrOutOfMemory = 2054;
constexpr uint16_t kStrValueTooLong = 2055;

// A status failure: the sentence, a blank and the status text.
inline std::string FailureText(const char* sentence, const std::string& status) {
  // The first operand must be a std::string, since two char pointers cannot be added. The sentence
  // must not be null, and an empty status leaves the blank at the end.
  return std::string(sentence) + " " + status;
}

}  // namespace qlsetup

#endif  // QLODBCSETUP_TEXTS_H
