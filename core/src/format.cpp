// The printf-style formatter, one engine for wide and narrow output.
// Integers are formatted here (locale-free); floating-point values go
// through snprintf with the calling thread switched to the "C" locale for
// the length of the call, so the host's numeric locale never shows.
#include "qxformat.h"

#include "qxlocale.h"
#include "qxutf.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qx::core {
namespace {

// I32 and l need no case of their own in the integer conversions, where they fall to the 32-bit
// default. L matters only to the floating-point conversions, w only to characters and strings.
enum class Len { None, hh, h, l, ll, I64, I32, z, j, t, L, w };

// One parsed directive. Precision needs -1 for "none" because an explicit 0 has its own meaning:
// it prints no digits for an integer 0 and no text for a string.
struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  int precision = -1;  // -1: none
  Len len = Len::None;
};

// With a precision the bound is tested before the character, so an argument without a terminator
// is fine as long as it holds that many units.
template <typename C>
size_t lengthOf(const C* s, int precision) {
  size_t n = 0;
  if (precision < 0) {
    while (s[n]) ++n;
  } else {
    while (n < static_cast<size_t>(precision) && s[n]) ++n;
  }
  return n;
}

// Collects the output in units of C. Widths and padding are therefore counted in char or char16_t
// units, not in visible characters.
template <typename C>
struct Out {
  std::basic_string<C> s;

  void pad(size_t count, C c) { s.append(count, c); }
  void put(const C* p, size_t n) { s.append(p, n); }
  void putAscii(const char* p, size_t n) {
    // The step through unsigned char keeps a byte above 127 from being sign-extended into a wide
    // unit.
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<C>(static_cast<unsigned char>(p[i])));
  }

  // Text already in the output's width, padded to the field.
  void field(const Spec& sp, const C* p, size_t n) {
    size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
    // The comparison comes first because the subtraction is unsigned and would wrap for text
    // longer than the field. Such text is put out whole.
    size_t fill = w > n ? w - n : 0;
    if (!sp.left) pad(fill, static_cast<C>(' '));
    put(p, n);
    if (sp.left) pad(fill, static_cast<C>(' '));
  }
};

// Digits of v in the base, most significant first, into the end of buf.
char* digits(char* end, uint64_t v, unsigned base, bool upper) {
  // Written backwards from end, so the caller's buffer needs room for the longest result: 22
  // digits for 64 bits in octal, 16 in hex. The loop body runs once even for 0, which gives "0".
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = end;
  do {
    *--p = set[v % base];
    v /= base;
  } while (v);
  return p;
}

// Takes sign and magnitude apart, so that digits works on unsigned values alone. The order put out
// is spaces, prefix, zeros, digits, spaces. "%+06d" with 42 has a body of 3 and a fill of 3, and
// gives "+00042".
template <typename C>
void formatInteger(Out<C>& out, const Spec& sp, char conv, uint64_t magnitude, bool negative) {
  unsigned base = 10;
  bool upper = false;
  if (conv == 'x') base = 16;
  if (conv == 'X') base = 16, upper = true;
  if (conv == 'o') base = 8;
  bool isSigned = conv == 'd' || conv == 'i';

  char buf[72];
  char* end = buf + sizeof buf;
  char* p = end;
  // Precision 0 with value 0 leaves p at end and no digits. For "%#.0o" the octal rule below still
  // adds its single 0.
  if (!(sp.precision == 0 && magnitude == 0)) p = digits(end, magnitude, base, upper);
  size_t nDigits = static_cast<size_t>(end - p);

  char prefix[3] = {0, 0, 0};
  size_t nPrefix = 0;
  if (isSigned) {
    if (negative) {
      prefix[nPrefix++] = '-';
    } else if (sp.plus) {
      prefix[nPrefix++] = '+';
    } else if (sp.space) {
      prefix[nPrefix++] = ' ';
    }
  } else if (sp.alt && base == 16 && magnitude != 0) {
    prefix[nPrefix++] = '0';
    prefix[nPrefix++] = upper ? 'X' : 'x';
  }

  // Zeros demanded by the precision, apart from the field's fill: "%.5d" with 42 needs 3 and gives
  // "00042".
  size_t zeros = 0;
  if (sp.precision >= 0 && static_cast<size_t>(sp.precision) > nDigits) {
    zeros = static_cast<size_t>(sp.precision) - nDigits;
  }
  // '#' with octal: the first digit is a 0.
  if (sp.alt && base == 8 && zeros == 0 && (nDigits == 0 || *p != '0')) zeros = 1;

  size_t body = nPrefix + zeros + nDigits;
  size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  size_t fill = w > body ? w - body : 0;
  // Left alignment or a precision switches the 0 flag off, so "%05.3d" with 7 gives two spaces and
  // "007".
  bool zeroFill = sp.zero && !sp.left && sp.precision < 0;
  if (!sp.left && !zeroFill) out.pad(fill, static_cast<C>(' '));
  out.putAscii(prefix, nPrefix);
  if (zeroFill) out.pad(fill, static_cast<C>('0'));
  out.pad(zeros, static_cast<C>('0'));
  out.putAscii(p, nDigits);
  if (sp.left) out.pad(fill, static_cast<C>(' '));
}

// Switches the calling thread to the "C" locale while it lives.
class CLocaleScope {
 public:
  // uselocale affects the calling thread only and returns the previous locale, which the
  // destructor puts back on every way out of the scope.
  CLocaleScope() : m_old(uselocale(cLocale())) {}
  ~CLocaleScope() { uselocale(m_old); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t m_old;
};

// The list comes by reference, so the argument read here is also consumed for the caller's next
// directive.
template <typename C>
void formatFloat(Out<C>& out, const Spec& sp, char conv, bool isLong, va_list& ap) {
  // Rebuilds the directive for snprintf. Width and precision travel as arguments, which bounds the
  // text at 12 characters with the terminator. A precision of -1 passed through '*' counts as
  // absent, so snprintf uses its default.
  char fmt[16];
  size_t k = 0;
  fmt[k++] = '%';
  if (sp.left) fmt[k++] = '-';
  if (sp.plus) fmt[k++] = '+';
  if (sp.space) fmt[k++] = ' ';
  if (sp.zero) fmt[k++] = '0';
  if (sp.alt) fmt[k++] = '#';
  fmt[k++] = '*';
  fmt[k++] = '.';
  fmt[k++] = '*';
  if (isLong) fmt[k++] = 'L';
  fmt[k++] = conv;
  fmt[k] = 0;

  // Read once into a local, because the value may have to be formatted a second time below.
  long double ld = 0;
  double d = 0;
  if (isLong) {
    ld = va_arg(ap, long double);
  } else {
    d = va_arg(ap, double);
  }
  CLocaleScope cscope;
  char small[128];
  int n = isLong ? std::snprintf(small, sizeof small, fmt, sp.width, sp.precision, ld)
                 : std::snprintf(small, sizeof small, fmt, sp.width, sp.precision, d);
  if (n < 0) return;
  // n does not count the terminator, so 127 characters still fit and 128 go to the exact-size
  // buffer.
  if (static_cast<size_t>(n) < sizeof small) {
    out.putAscii(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  n = isLong ? std::snprintf(big.data(), big.size(), fmt, sp.width, sp.precision, ld)
             : std::snprintf(big.data(), big.size(), fmt, sp.width, sp.precision, d);
  if (n > 0) out.putAscii(big.data(), static_cast<size_t>(n));
}

// Text of the other width, converted; the precision limits what is read
// from the argument.
void putOther(Out<char16_t>& out, const Spec& sp, const char* s) {
  // The precision counts units of the argument before conversion, while the width applies to the
  // converted text.
  std::u16string w = ansiToUtf16(std::string_view(s, lengthOf(s, sp.precision)));
  out.field(sp, w.data(), w.size());
}
void putOther(Out<char>& out, const Spec& sp, const char16_t* s) {
  std::string a = utf16ToAnsi(std::u16string_view(s, lengthOf(s, sp.precision)));
  out.field(sp, a.data(), a.size());
}

template <typename C>
void putSame(Out<C>& out, const Spec& sp, const C* s) {
  out.field(sp, s, lengthOf(s, sp.precision));
}

template <typename C>
void putNull(Out<C>& out, const Spec& sp) {
  // Spelled out by character so that one definition serves both widths. The precision applies here
  // too: "%.3s" with a null pointer gives "(nu".
  static const C kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  putSame(out, sp, kNull);
}

// The character conversions read an int, as the default promotions pass it.
void putNarrowChar(Out<char16_t>& out, const Spec& sp, int c) {
  char b = static_cast<char>(c);
  std::u16string w = ansiToUtf16(std::string_view(&b, 1));
  out.field(sp, w.data(), w.size());
}
void putNarrowChar(Out<char>& out, const Spec& sp, int c) {
  char b = static_cast<char>(c);
  // The length is passed explicitly, so a character of value 0 is put out like any other.
  out.field(sp, &b, 1);
}
void putWideChar(Out<char16_t>& out, const Spec& sp, int c) {
  char16_t u = static_cast<char16_t>(c);
  out.field(sp, &u, 1);
}
void putWideChar(Out<char>& out, const Spec& sp, int c) {
  char16_t u = static_cast<char16_t>(c);
  std::string a = utf16ToAnsi(std::u16string_view(&u, 1));
  out.field(sp, a.data(), a.size());
}

// Reads a decimal number, saturating instead of overflowing.
template <typename C>
int readNumber(const C*& p) {
  // Leaves p on the first non-digit and returns 0 when there are no digits, so "%.d" means
  // precision 0. The limit is tested before multiplying: after 214748364 a 7 still gives INT_MAX
  // exactly, and an 8 saturates to it.
  int v = 0;
  while (*p >= '0' && *p <= '9') {
    int dgt = *p - '0';
    v = v > (INT_MAX - dgt) / 10 ? INT_MAX : v * 10 + dgt;
    ++p;
  }
  return v;
}

// Copies literal text up to each '%', then parses flags, width, precision, length and conversion
// in that order. It reads from its own copy of args, so the caller's list stays where it was. A
// null format gives an empty string.
template <typename C>
std::basic_string<C> run(const C* format, va_list args) {
  Out<C> out;
  if (!format) return out.s;
  va_list ap;
  va_copy(ap, args);
  constexpr bool wide = sizeof(C) == 2;
  const C* p = format;
  while (*p) {
    if (*p != '%') {
      const C* q = p;
      while (*q && *q != '%') ++q;
      out.put(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    // Kept so that an unfinished or unknown directive can be put out exactly as written.
    const C* start = p++;
    if (*p == '%') {
      out.s.push_back(static_cast<C>('%'));
      ++p;
      continue;
    }
    Spec sp;
    // Flags may come in any order and repeat. A leading 0 is taken here, so "%010d" is the 0 flag
    // and width 10.
    for (;; ++p) {
      if (*p == '-') sp.left = true;
      else if (*p == '+') sp.plus = true;
      else if (*p == ' ') sp.space = true;
      else if (*p == '0') sp.zero = true;
      else if (*p == '#') sp.alt = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int w = va_arg(ap, int);
      if (w < 0) {
        sp.left = true;
        // A negative width means left alignment with its magnitude; INT_MIN has no positive
        // counterpart in an int.
        w = w == INT_MIN ? INT_MAX : -w;
      }
      sp.width = w;
    } else {
      sp.width = readNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int pr = va_arg(ap, int);
        sp.precision = pr < 0 ? -1 : pr;
      } else {
        sp.precision = readNumber(p);
      }
    }
    // Length modifiers, with the original platform's I64/I32/I/w forms.
    if (*p == 'h') {
      ++p;
      sp.len = Len::h;
      if (*p == 'h') ++p, sp.len = Len::hh;
    } else if (*p == 'l') {
      ++p;
      sp.len = Len::l;
      if (*p == 'l') ++p, sp.len = Len::ll;
    } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
      p += 3, sp.len = Len::I64;
    } else if (*p == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3, sp.len = Len::I32;
    } else if (*p == 'I') {
      // The three-character forms must be tested before this, or their digits would be taken for
      // the conversion.
      ++p, sp.len = Len::z;
    } else if (*p == 'z') {
      ++p, sp.len = Len::z;
    } else if (*p == 'j') {
      ++p, sp.len = Len::j;
    } else if (*p == 't') {
      ++p, sp.len = Len::t;
    } else if (*p == 'L') {
      ++p, sp.len = Len::L;
    } else if (*p == 'w') {
      ++p, sp.len = Len::w;
    }

    C conv = *p;
    if (conv == 0) {
      // A format that ends inside a directive: keep its text.
      out.put(start, static_cast<size_t>(p - start));
      break;
    }
    // Stepping over the conversion first lets the default case include it in the text it copies.
    ++p;
    switch (conv) {
      case 'd':
      case 'i': {
        // The type named in va_arg must match what the caller passed after promotion, so h and hh
        // read an int and narrow it afterwards: "%hhd" with 300 gives 44.
        int64_t v;
        switch (sp.len) {
          case Len::ll:
          case Len::I64:
          case Len::j: v = va_arg(ap, long long); break;
          case Len::z:
          case Len::t: v = static_cast<int64_t>(va_arg(ap, ptrdiff_t)); break;
          case Len::h: v = static_cast<short>(va_arg(ap, int)); break;
          case Len::hh: v = static_cast<signed char>(va_arg(ap, int)); break;
          default: v = va_arg(ap, int); break;  // also l: the 32-bit long
        }
        // Negated as unsigned, because the smallest int64_t has no positive counterpart and
        // negating it as signed would overflow.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        formatInteger(out, sp, 'd', mag, v < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        switch (sp.len) {
          case Len::ll:
          case Len::I64:
          case Len::j: v = va_arg(ap, unsigned long long); break;
          case Len::z:
          case Len::t: v = va_arg(ap, size_t); break;
          case Len::h: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          case Len::hh: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          default: v = va_arg(ap, unsigned); break;
        }
        formatInteger(out, sp, static_cast<char>(conv), v, false);
        break;
      }
      case 'p': {
        // Fixed at 16 upper-case digits without a prefix: 0xABC gives "0000000000000ABC". Only
        // width and '-' have an effect.
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        char buf[16];
        char* e = buf + 16;
        char* q = digits(e, v, 16, true);
        while (q > buf) *--q = '0';
        C text[16];
        for (int i = 0; i < 16; ++i) text[i] = static_cast<C>(buf[i]);
        out.field(sp, text, 16);
        break;
      }
      case 'c':
      case 'C': {
        int c = va_arg(ap, int);
        // %c is the output's own width unless h or l/w says otherwise;
        // %C is the other width.
        bool narrow = sp.len == Len::h || (sp.len != Len::l && sp.len != Len::w &&
                                           ((conv == 'c') != wide));
        if (narrow) {
          putNarrowChar(out, sp, c);
        } else {
          putWideChar(out, sp, c);
        }
        break;
      }
      case 's':
      case 'S': {
        const void* arg = va_arg(ap, const void*);
        // As for characters: with wide output "%s" takes char16_t text and "%S" takes char text,
        // and with narrow output the reverse. The pointed-to type must agree with this choice, as
        // the casts below rely on it.
        bool narrow = sp.len == Len::h || (sp.len != Len::l && sp.len != Len::w &&
                                           ((conv == 's') != wide));
        if (!arg) {
          putNull(out, sp);
        } else if (narrow == !wide) {
          putSame(out, sp, static_cast<const C*>(arg));
        } else if constexpr (wide) {
          // Decided at compile time, since each output width has a putOther for the opposite width
          // only and the other call would not compile.
          putOther(out, sp, static_cast<const char*>(arg));
        } else {
          putOther(out, sp, static_cast<const char16_t*>(arg));
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        formatFloat(out, sp, static_cast<char>(conv), sp.len == Len::L, ap);
        break;
      case 'n':
        // Writing through an argument is never done; the pointer is consumed.
        (void)va_arg(ap, void*);
        break;
      default:
        // Unknown conversion: its text stands, no argument is read.
        out.put(start, static_cast<size_t>(p - start));
        break;
    }
  }
  va_end(ap);
  // out.s is a member, so without the move the return would copy the whole text.
  return std::move(out.s);
}

}  // namespace

// The caller still owns args and has to end it.
std::u16string vformatW(const char16_t* format, va_list args) { return run(format, args); }

std::u16string formatW(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::u16string s = run(format, ap);
  va_end(ap);
  return s;
}

// The same engine with char units, which also swaps the meaning of "%s" and "%S" against the wide
// functions.
std::string vformatA(const char* format, va_list args) { return run(format, args); }

}  // namespace qx::core
