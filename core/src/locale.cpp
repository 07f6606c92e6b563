// The core's private locale, the ANSI code page derived from it, and the
// table of locale ids.
#include "qxlocale.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

namespace qx::core {
namespace {

struct CodePageName {
  uint32_t codePage;
  const char* name;  // normalised: upper case, without '-' and '_'
  const char* iconvName;
};

// Codesets of the C library's locales and the code page numbers of the
// original platform. The first row of a code page gives its iconv name.
const CodePageName kCodePages[] = {
    {65001, "UTF8", "UTF-8"},
    {28591, "ISO88591", "ISO-8859-1"},
    {28592, "ISO88592", "ISO-8859-2"},
    {28593, "ISO88593", "ISO-8859-3"},
    {28594, "ISO88594", "ISO-8859-4"},
    {28595, "ISO88595", "ISO-8859-5"},
    {28596, "ISO88596", "ISO-8859-6"},
    {28597, "ISO88597", "ISO-8859-7"},
    {28598, "ISO88598", "ISO-8859-8"},
    {28599, "ISO88599", "ISO-8859-9"},
    {28603, "ISO885913", "ISO-8859-13"},
    {28605, "ISO885915", "ISO-8859-15"},
    {20866, "KOI8R", "KOI8-R"},
    {21866, "KOI8U", "KOI8-U"},
    {20932, "EUCJP", "EUC-JP"},
    {932, "SHIFTJIS", "SHIFT_JIS"},
    {932, "SJIS", "SHIFT_JIS"},
    {932, "CP932", "CP932"},
    {936, "GBK", "GBK"},
    {936, "CP936", "GBK"},
    {54936, "GB18030", "GB18030"},
    {20936, "GB2312", "GB2312"},
    {950, "BIG5", "BIG5"},
    {950, "CP950", "BIG5"},
    {51949, "EUCKR", "EUC-KR"},
    {949, "CP949", "CP949"},
    {949, "UHC", "CP949"},
    {874, "TIS620", "TIS-620"},
    {1250, "CP1250", "CP1250"},
    {1251, "CP1251", "CP1251"},
    {1252, "CP1252", "CP1252"},
    {1253, "CP1253", "CP1253"},
    {1254, "CP1254", "CP1254"},
    {1255, "CP1255", "CP1255"},
    {1256, "CP1256", "CP1256"},
    {1257, "CP1257", "CP1257"},
    {1258, "CP1258", "CP1258"},
    {437, "CP437", "CP437"},
    {850, "CP850", "CP850"},
    {866, "CP866", "CP866"},
};

// Searched by id in localeNameFromId and by name in lcidFromLocaleName. Language-only rows such as
// "de" are reached by id alone: a name without an underscore is answered with 0x0409 before the
// table is searched.
struct LocaleId {
  uint32_t id;
  const char* name;
};

// Ascending by id.
const LocaleId kLocaleIds[] = {
    {0x0000, "root"}, {0x0001, "ar"}, {0x0002, "bg"}, {0x0003, "ca"},
    {0x0004, "zh"}, {0x0005, "cs"}, {0x0006, "da"}, {0x0007, "de"},
    {0x0008, "el"}, {0x0009, "en"}, {0x000A, "es"}, {0x000B, "fi"},
    {0x000C, "fr"}, {0x000D, "he"}, {0x000E, "hu"}, {0x000F, "is"},
    {0x0010, "it"}, {0x0011, "ja"}, {0x0012, "ko"}, {0x0013, "nl"},
    {0x0014, "nb"}, {0x0015, "pl"}, {0x0016, "pt"}, {0x0018, "ro"},
    {0x0019, "ru"}, {0x001A, "hr"}, {0x001B, "sk"}, {0x001C, "sq"},
    {0x001D, "sv"}, {0x001E, "th"}, {0x001F, "tr"}, {0x0020, "ur"},
    {0x0021, "id"}, {0x0022, "uk"}, {0x0023, "be"}, {0x0024, "sl"},
    {0x0025, "et"}, {0x0026, "lv"}, {0x0027, "lt"}, {0x0029, "fa"},
    {0x002A, "vi"}, {0x002B, "hy"}, {0x002C, "az"}, {0x002D, "eu"},
    {0x002F, "mk"}, {0x0036, "af"}, {0x0037, "ka"}, {0x0038, "fo"},
    {0x0039, "hi"}, {0x003A, "mt"}, {0x003E, "ms"}, {0x003F, "kk"},
    {0x0040, "ky"}, {0x0041, "sw"}, {0x0043, "uz"}, {0x0044, "tt"},
    {0x0045, "bn"}, {0x0046, "pa"}, {0x0047, "gu"}, {0x0048, "or"},
    {0x0049, "ta"}, {0x004A, "te"}, {0x004B, "kn"}, {0x004C, "ml"},
    {0x004D, "as"}, {0x004E, "mr"}, {0x004F, "sa"}, {0x0050, "mn"},
    {0x0056, "gl"}, {0x0057, "kok"}, {0x0058, "mni"}, {0x0059, "sd"},
    {0x005A, "syr"}, {0x0060, "ks"}, {0x0061, "ne"}, {0x0065, "div"},
    {0x007F, "en_US_POSIX"}, {0x0401, "ar_SA"}, {0x0402, "bg_BG"},
    {0x0403, "ca_ES"}, {0x0404, "zh_TW"}, {0x0405, "cs_CZ"}, {0x0406, "da_DK"},
    {0x0407, "de_DE"}, {0x0408, "el_GR"}, {0x0409, "en_US"},
    {0x040A, "es__TRADITIONAL"}, {0x040B, "fi_FI"}, {0x040C, "fr_FR"},
    {0x040D, "he_IL"}, {0x040E, "hu_HU"}, {0x040F, "is_IS"}, {0x0410, "it_IT"},
    {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"}, {0x0414, "nb_NO"},
    {0x0415, "pl_PL"}, {0x0416, "pt_BR"}, {0x0418, "ro_RO"}, {0x0419, "ru_RU"},
    {0x041A, "hr_HR"}, {0x041B, "sk_SK"}, {0x041C, "sq_AL"}, {0x041D, "sv_SE"},
    {0x041E, "th_TH"}, {0x041F, "tr_TR"}, {0x0420, "ur_PK"}, {0x0421, "id_ID"},
    {0x0422, "uk_UA"}, {0x0423, "be_BY"}, {0x0424, "sl_SI"}, {0x0425, "et_EE"},
    {0x0426, "lv_LV"}, {0x0427, "lt_LT"}, {0x0429, "fa_IR"}, {0x042A, "vi_VN"},
    {0x042B, "hy_AM"}, {0x042C, "az_AZ_L"}, {0x042D, "eu_ES"},
    {0x042F, "mk_MK"}, {0x0436, "af_ZA"}, {0x0437, "ka_GE"}, {0x0438, "fo_FO"},
    {0x0439, "hi_IN"}, {0x043A, "mt_MT"}, {0x043E, "ms_MY"}, {0x043F, "kk_KZ"},
    {0x0440, "ky_KG"}, {0x0441, "sw_KE"}, {0x0443, "uz_UZ_L"},
    {0x0444, "tt_RU"}, {0x0445, "bn_IN"}, {0x0446, "pa_IN"}, {0x0447, "gu_IN"},
    {0x0448, "or_IN"}, {0x0449, "ta_IN"}, {0x044A, "te_IN"}, {0x044B, "kn_IN"},
    {0x044C, "ml_IN"}, {0x044D, "as_IN"}, {0x044E, "mr_IN"}, {0x044F, "sa_IN"},
    {0x0450, "mn_MN"}, {0x0456, "gl_ES"}, {0x0457, "kok_IN"},
    {0x0458, "mni_IN"}, {0x0459, "sd_IN"}, {0x045A, "syr_SY"},
    {0x0460, "ks_IN"}, {0x0461, "ne_NP"}, {0x0465, "div_MV"}, {0x0801, "ar_IQ"},
    {0x0804, "zh_CN"}, {0x0807, "de_CH"}, {0x0809, "en_GB"}, {0x080A, "es_MX"},
    {0x080C, "fr_BE"}, {0x0810, "it_CH"}, {0x0812, "ko_KP"}, {0x0813, "nl_BE"},
    {0x0814, "nn_NO"}, {0x0816, "pt_PT"}, {0x081A, "sh_YU"}, {0x081D, "sv_FI"},
    {0x0820, "ur_IN"}, {0x082C, "az_AZ"}, {0x083E, "ms_BN"}, {0x0843, "uz_UZ"},
    {0x0861, "ne_IN"}, {0x0C01, "ar_EG"}, {0x0C04, "zh_HK"}, {0x0C07, "de_AT"},
    {0x0C09, "en_AU"}, {0x0C0A, "es_ES"}, {0x0C0C, "fr_CA"}, {0x0C1A, "sr_YU"},
    {0x1001, "ar_LY"}, {0x1004, "zh_SG"}, {0x1007, "de_LU"}, {0x1009, "en_CA"},
    {0x100A, "es_GT"}, {0x100C, "fr_CH"}, {0x1401, "ar_DZ"}, {0x1404, "zh_MO"},
    {0x1407, "de_LI"}, {0x1409, "en_NZ"}, {0x140A, "es_CR"}, {0x140C, "fr_LU"},
    {0x1801, "ar_MA"}, {0x1809, "en_IE"}, {0x180A, "es_PA"}, {0x180C, "fr_MC"},
    {0x1C01, "ar_TN"}, {0x1C09, "en_ZA"}, {0x1C0A, "es_DO"}, {0x2001, "ar_OM"},
    {0x2009, "en_JM"}, {0x200A, "es_VE"}, {0x2401, "ar_YE"}, {0x2409, "en_VI"},
    {0x240A, "es_CO"}, {0x2801, "ar_SY"}, {0x2809, "en_BZ"}, {0x280A, "es_PE"},
    {0x2C01, "ar_JO"}, {0x2C09, "en_TT"}, {0x2C0A, "es_AR"}, {0x3001, "ar_LB"},
    {0x3009, "en_ZW"}, {0x300A, "es_EC"}, {0x3401, "ar_KW"}, {0x3409, "en_PH"},
    {0x340A, "es_CL"}, {0x3801, "ar_AE"}, {0x380A, "es_UY"}, {0x3C01, "ar_BH"},
    {0x3C0A, "es_PY"}, {0x4001, "ar_QA"}, {0x400A, "es_BO"}, {0x440A, "es_SV"},
    {0x480A, "es_HN"}, {0x4C0A, "es_NI"}, {0x500A, "es_PR"},
    {0x10407, "de__PHONEBOOK"},
};

// Brings the spellings of one codeset to a single form: "iso8859-1" and "ISO_8859-1" both give
// "ISO88591". The letters are changed by ASCII arithmetic, so no locale affects the result. Null
// gives an empty string, which matches no row.
std::string normaliseCodeset(const char* s) {
  std::string out;
  for (; s && *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '-' || c == '_') continue;
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return out;
}

// Filled once by makeState and only read afterwards. The defaults stay in force when the
// environment gives no usable locale.
struct State {
  locale_t loc = nullptr;
  locale_t c = nullptr;
  locale_t caseLoc = nullptr;
  uint32_t codePage = 65001;
  std::string codeset = "UTF-8";
  uint32_t lcid = 0x0409;
};

// The C library reports plain ASCII under this name for its C and POSIX locales. A missing codeset
// name counts as plain too.
bool isPlainCLocale(locale_t loc) {
  const char* cs = nl_langinfo_l(CODESET, loc);
  return !cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0;
}

// For 932 the first row wins and gives "SHIFT_JIS", although a later row has "CP932" under the
// same number. On false, name is left as it was.
bool iconvNameOf(uint32_t cp, std::string& name) {
  for (const auto& row : kCodePages) {
    if (row.codePage == cp) {
      name = row.iconvName;
      return true;
    }
  }
  return false;
}

// Codeset and modifier are cut off before an exact, case-sensitive search: "de_DE.UTF-8" becomes
// "de_DE" and gives 0x0407. Null, or a name the table does not have, gives 0x0409.
uint32_t lcidFromLocaleName(const char* full) {
  if (!full) return 0x0409;
  std::string name(full);
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.find('_') == std::string::npos) return 0x0409;  // "C", "POSIX"
  for (const auto& row : kLocaleIds) {
    if (name == row.name) return row.id;
  }
  return 0x0409;
}

// The order matters: the locale proposes a code page, the environment variable may replace it, the
// converter check may reject either, and only then is the codeset name settled. An override
// applied after the check would go unproven.
State* makeState() {
  State* s = new State;
  // The C library's locales never change after they are made; the objects
  // live until the process ends (other libraries' destructors may still
  // format text while this one unloads).
  s->c = newlocale(LC_ALL_MASK, "C", nullptr);
  s->caseLoc = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  if (!s->caseLoc) s->caseLoc = s->c;
  // The empty name takes the locale from the environment. The result is null when that names a
  // locale which is not installed, and the code then goes on as for plain C.
  locale_t user = newlocale(LC_ALL_MASK, "", nullptr);
  if (user && isPlainCLocale(user)) {
    // C and POSIX are taken as UTF-8.
    freelocale(user);
    // The freed handle must not be used again, and null steers the steps below to the defaults:
    // lcid 0x0409, loc equal to caseLoc, code page 65001 unless overridden.
    user = nullptr;
  }
  if (user) {
    s->lcid = lcidFromLocaleName(nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), user));
  }
  s->loc = user ? user : s->caseLoc;

  if (user) {
    const char* cs = nl_langinfo_l(CODESET, user);
    std::string norm = normaliseCodeset(cs);
    bool known = false;
    for (const auto& row : kCodePages) {
      if (norm == row.name) {
        s->codePage = row.codePage;
        // The locale's own spelling is kept for iconv_open: "ISO-8859-15" matches the row
        // "ISO885915", sets 28605 and stays "ISO-8859-15".
        s->codeset = cs;
        known = true;
        break;
      }
    }
    // Takes numbers the table does not list: "CP737" gives 737. A length above 2 demands at least
    // one digit and a length up to 7 allows at most five, so strtoul cannot overflow. "CP12A" is
    // refused and leaves UTF-8.
    if (!known && norm.size() > 2 && norm.compare(0, 2, "CP") == 0 &&
        norm.find_first_not_of("0123456789", 2) == std::string::npos && norm.size() <= 7) {
      s->codePage = static_cast<uint32_t>(std::strtoul(norm.c_str() + 2, nullptr, 10));
      s->codeset = cs;
      known = true;
    }
    // A codeset without a code page number of the original platform is
    // treated as UTF-8, so the reported default encoding and the
    // conversions agree.
  }

  if (const char* env = std::getenv("QX_ANSI_CODEPAGE"); env && *env) {
    char* end = nullptr;
    unsigned long v = std::strtoul(env, &end, 10);
    // The whole text must be a number from 1 to 65535: "1252" is taken, while "1252x", "0" and
    // "70000" leave the locale's choice in place.
    if (end && *end == 0 && v > 0 && v <= 65535) {
      std::string name;
      // 28591 is in the table and gives "ISO-8859-1"; an unlisted 737 becomes "CP737", and the
      // converter check below decides whether that name is usable.
      if (!iconvNameOf(static_cast<uint32_t>(v), name)) name = "CP" + std::to_string(v);
      s->codePage = static_cast<uint32_t>(v);
      s->codeset = name;
    }
  }
  if (s->codePage != 65001) {
    // A code page without a converter on this system cannot be the ANSI
    // code page: conversions would have nothing to work with.
    iconv_t cd = iconv_open("UTF-16LE", s->codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      s->codePage = 65001;
    } else {
      iconv_close(cd);
    }
  }
  // Keeps name and number in step: a page just refused still has its old name in codeset, and a
  // UTF-8 locale may have spelled its own as "utf8".
  if (s->codePage == 65001) s->codeset = "UTF-8";
  return s;
}

// The first call builds the state, once even when several threads arrive together; later changes
// to the environment go unseen. Only a pointer is static, so no destructor is registered and calls
// during process exit still find the state.
State& state() {
  static State* s = makeState();
  return *s;
}

}  // namespace

locale_t coreLocale() { return state().loc; }
locale_t cLocale() { return state().c; }
locale_t caseLocale() { return state().caseLoc; }
uint32_t ansiCodePage() { return state().codePage; }
// The pointer stays valid until the process ends, because the string is neither changed nor
// destroyed after makeState.
const char* ansiCodesetName() { return state().codeset.c_str(); }
uint32_t userDefaultLocaleId() { return state().lcid; }

// The binary search relies on the table's ascending order; a misplaced row could be missed. 0x0407
// gives "de_DE". For 0x0017, which has no row, the search lands on 0x0018, the ids differ and the
// answer is "en_US".
const char* localeNameFromId(uint32_t lcid) {
  auto it = std::lower_bound(std::begin(kLocaleIds), std::end(kLocaleIds), lcid,
                             [](const LocaleId& row, uint32_t v) { return row.id < v; });
  if (it != std::end(kLocaleIds) && it->id == lcid) return it->name;
  return "en_US";
}

int toUpperByte(unsigned char c) {
  // ASCII letters bypass the locale, so 'i' becomes 'I' under a Turkish locale too.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  int r = toupper_l(c, coreLocale());
  // A high byte may only become another high byte. In ISO-8859-9 with Turkish rules the dotless i,
  // 0xFD, has the capital 'I', 0x49; that is below 0x80, so 0xFD is returned unchanged.
  return (r >= 0x80 && r <= 0xFF) ? r : c;
}

int toLowerByte(unsigned char c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  int r = tolower_l(c, coreLocale());
  // The same limit downwards: the Turkish dotted capital I, 0xDD in ISO-8859-9, would become ASCII
  // 'i' and is therefore kept.
  return (r >= 0x80 && r <= 0xFF) ? r : c;
}

// One unit at a time, as the original platform's wide functions work;
// results outside the BMP (none in the simple map) keep the unit.
char16_t toUpperUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
  // Half of a surrogate pair has no case of its own. Both halves pass through unchanged, so pairs
  // stay intact and characters outside the BMP are not case-mapped.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  wint_t r = towupper_l(c, caseLocale());
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

char16_t toLowerUnit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  // Uses caseLocale, not the user's locale, so the wide mapping does not vary with the user's
  // language settings.
  wint_t r = towlower_l(c, caseLocale());
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

}  // namespace qx::core
