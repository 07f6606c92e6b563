// Both generations of the command-line parser share one tokeniser and one
// parse loop; they differ only in how they read an empty pair of quotes.
#include <qx/util/CommandLineOld.h>
#include <qx/util/CommandLineParser.h>

#include <climits>
#include <string>

#include <qx/lang/Exception.h>
#include <qxcore/qxstring.h>

namespace qx::util {

namespace {

// Both characters count everywhere, so an argument such as /usr/bin is read as a switch.
bool isSwitchChar(char16_t c) { return c == u'-' || c == u'/'; }

[[noreturn]] void throwIndex() { throw Exception(String(u"Invalid vector index")); }

std::u16string toU16(const String& s) {
  return std::u16string(s.getData(), static_cast<size_t>(s.getLength()));
}

String fromU16(const std::u16string& s) {
  return String(s.data(), static_cast<int32_t>(s.size()));
}

// Reads tokens from a private copy of a text. Delimiters separate tokens;
// a token that starts with a double quote runs to the next one.
class TextReader {
 public:
  // delims is a set of single characters, not one separator string: a comma and a blank together
  // split at either.
  TextReader(std::u16string text, std::u16string delims, bool emptyQuotes)
      : m_text(std::move(text)), m_delims(std::move(delims)), m_emptyQuotes(emptyQuotes) {}

  // Looks past delimiters without moving m_pos, so a text with nothing but blanks left counts as
  // ended.
  bool atEnd() const { return skip(m_pos) >= m_text.size(); }
  // The raw character where the next token starts; only valid when !atEnd.
  char16_t peekRaw() const { return m_text[skip(m_pos)]; }
  size_t mark() const { return m_pos; }
  void restore(size_t pos) { m_pos = pos; }

  // Returns the next token without its quotes, or false when there is none. After false, out is
  // not to be relied on; when no token is left, m_pos is at the end, so further calls return false
  // too.
  bool next(std::u16string& out) {
    const size_t n = m_text.size();
    size_t p = skip(m_pos);
    if (p >= n) {
      m_pos = n;
      return false;
    }
    if (m_text[p] == u'"') {
      // This has to come before the loop that skips quotes, which would swallow the pair. With the
      // flag set, two quotes in a row are an empty token.
      if (m_emptyQuotes && p + 1 < n && m_text[p + 1] == u'"') {
        out.clear();
        m_pos = p + 2;
        return true;
      }
      while (p < n && m_text[p] == u'"') ++p;
      // Nothing but quotes up to the end of the text makes no token.
      if (p >= n) {
        m_pos = n;
        return false;
      }
      // Only a quote ends the token, so delimiters inside it are kept: "a b" c gives a b and then
      // c.
      size_t close = m_text.find(u'"', p);
      if (close == std::u16string::npos) {
        // Without a closing quote the rest of the text is the token.
        out = m_text.substr(p);
        m_pos = n;
      } else {
        out = m_text.substr(p, close - p);
        m_pos = close + 1;
      }
      return true;
    }
    // A quote that is not at the start has no special meaning here: a"b c is split at the blank
    // into a"b and c.
    size_t end = p;
    while (end < n && !isDelim(m_text[end])) ++end;
    out = m_text.substr(p, end - p);
    m_pos = end < n ? end + 1 : n;
    return true;
  }

 private:
  bool isDelim(char16_t c) const { return m_delims.find(c) != std::u16string::npos; }
  size_t skip(size_t p) const {
    while (p < m_text.size() && isDelim(m_text[p])) ++p;
    return p;
  }

  std::u16string m_text;
  std::u16string m_delims;
  bool m_emptyQuotes;
  size_t m_pos = 0;
};

// The tokens of one parse: read from a text, or the argv elements as they
// stand (joining them into one text and splitting it again would let a
// quote inside an argument start or end tokens of its own).
class CommandSource {
 public:
  // Only the blank separates tokens; a tab stays part of the token it is in.
  CommandSource(std::u16string text, bool emptyQuotes)
      : m_reader(std::move(text), u" ", emptyQuotes), m_fromArgs(false) {}
  // The reader stays empty in this mode; each method asks m_fromArgs first and uses the list.
  explicit CommandSource(std::vector<std::u16string> args)
      : m_reader(std::u16string(), u" ", false), m_args(std::move(args)), m_fromArgs(true) {}

  bool atEnd() const { return m_fromArgs ? m_index >= m_args.size() : m_reader.atEnd(); }
  // Looks at the next token without consuming it. In a text, a quoted token shows its quote here
  // and so does not count as a switch.
  bool nextStartsWithSwitch() const {
    if (atEnd()) return false;
    if (!m_fromArgs) return isSwitchChar(m_reader.peekRaw());
    const std::u16string& a = m_args[m_index];
    return !a.empty() && isSwitchChar(a[0]);
  }
  // The value is an index into the arguments or a position in the text, so it may only go back to
  // the source it came from.
  size_t mark() const { return m_fromArgs ? m_index : m_reader.mark(); }
  void restore(size_t pos) {
    if (m_fromArgs) m_index = pos;
    else m_reader.restore(pos);
  }
  bool next(std::u16string& out) {
    if (!m_fromArgs) return m_reader.next(out);
    if (m_index >= m_args.size()) return false;
    out = m_args[m_index++];
    return true;
  }

 private:
  TextReader m_reader;
  std::vector<std::u16string> m_args;
  size_t m_index = 0;
  bool m_fromArgs;
};

// A null argv gives an empty list, and a null entry ends the list before argc. The copy starts at
// argv[0], so a program name passed there becomes the first parameter.
std::vector<std::u16string> argsOf(int32_t argc, const char* const* argv) {
  std::vector<std::u16string> args;
  for (int32_t i = 0; argv != nullptr && i < argc; ++i) {
    if (argv[i] == nullptr) break;
    args.push_back(toU16(String(argv[i], -1, static_cast<const QXWCHAR*>(nullptr))));
  }
  return args;
}

template <class E>
String valueAt(const std::vector<String>& values, int32_t index) {
  // An element without values therefore throws even for index 0.
  if (index < 0 || static_cast<size_t>(index) >= values.size()) throwIndex();
  return values[static_cast<size_t>(index)];
}

int32_t longOf(const String& value) {
  std::u16string s = toU16(value);
  char16_t* end = nullptr;
  int32_t v = QXStrToLW(s.c_str(), &end, 0);
  // An end pointer still at the start means that no part of the text was used. Text left over
  // after the number is not checked here.
  if (end == nullptr || end == s.c_str()) throw Exception(String(u"Unable to convert string to long"));
  return v;
}

double doubleOf(const String& value) {
  std::u16string s = toU16(value);
  char16_t* end = nullptr;
  double v = QXStrToDW(s.c_str(), &end);
  // The same test as in longOf, with its own message.
  if (end == nullptr || end == s.c_str()) throw Exception(String(u"Unable to convert string to double"));
  return v;
}

}  // namespace

// The parse loop and the lookups, for either generation's classes.
struct CommandLineAccess {
  // Builds one definition and enters the same object in both maps, so that a lookup finds it
  // whichever case rule is in force.
  template <class P, class D>
  static void define(P& p, const QXWCHAR* name, int32_t count, const QXWCHAR* defaults,
                     bool emptyQuotes) {
    String n = name ? String(name) : String();
    Reference<D> def(new D(n, count));
    if (defaults != nullptr) {
      TextReader r(std::u16string(defaults), u", ", emptyQuotes);
      std::u16string tok;
      while (r.next(tok)) def->m_values.push_back(fromU16(tok));
      // Set even when the text holds no token. Empty defaults thus differ from null: option() then
      // returns the definition with no values instead of an empty reference.
      def->m_hasDefaults = true;
    }
    // emplace leaves an existing entry alone, so the old one is erased first and the last
    // definition of a name wins.
    p.m_definitions.erase(n);
    p.m_definitions.emplace(n, def);
    p.m_definitionsNoCase.erase(n);
    p.m_definitionsNoCase.emplace(n, def);
  }

  // Turns each switch and each free-standing token into one element, in order. With o defined to
  // take one value, in.txt -o a.out /v gives the elements in.txt, o with the value a.out, and v;
  // m_parameters then holds just the index 0.
  template <class P, class E>
  static void parse(P& p, CommandSource& src, bool emptyQuotes) {
    // Drops the result of an earlier parse, while the definitions remain.
    p.reset();
    std::u16string tok;
    while (src.next(tok)) {
      // Taken before the element is added, so it is the index the element will have in m_elements.
      const int32_t pos = static_cast<int32_t>(p.m_elements.size());
      // The test for empty comes first because tok[0] is read next; an empty argument becomes a
      // parameter with an empty value.
      if (tok.empty() || !isSwitchChar(tok[0])) {
        Reference<E> e(new E(String(), pos));
        e->m_values.push_back(fromU16(tok));
        p.m_elements.push_back(e);
        p.m_parameters.push_back(pos);
        continue;
      }
      const size_t eq = tok.find(u'=');
      // Only the first equals sign separates: -d=a=b has the name d and the value a=b.
      const size_t headEnd = eq == std::u16string::npos ? tok.size() : eq;
      // All leading switch characters are dropped, so --out and -out name the same option. The
      // bound at headEnd gives a lone - an empty name.
      size_t s = 0;
      while (s < headEnd && isSwitchChar(tok[s])) ++s;
      String name = fromU16(tok.substr(s, headEnd - s));
      Reference<E> e(new E(name, pos));
      // Empty for a name that was not defined. Such a switch takes no tokens after it: in -x a,
      // the a becomes a parameter.
      auto def = p.getDefinition(name);
      if (eq != std::u16string::npos) {
        // Values after the equals sign are split at commas only, and the declared count is not
        // applied: -s=a,b gives two values for any definition, or for none.
        TextReader r(tok.substr(eq + 1), u",", emptyQuotes);
        std::u16string v;
        while (r.next(v)) e->m_values.push_back(fromU16(v));
      } else if (def && (src.atEnd() || src.nextStartsWithSwitch())) {
        // No value can follow, because the input ends or another switch comes next, so the
        // defaults stand in. The list is empty if none were defined.
        e->m_values = def->m_values;
      } else if (def && def->m_valueCount > 0) {
        std::u16string v;
        for (int32_t i = 0; i < def->m_valueCount; ++i) {
          // Remembers the place before reading, so that a switch found where a value was expected
          // can be put back. With a count of 2, -p 1 -q gives p the single value 1, and -q is
          // parsed next.
          const size_t at = src.mark();
          if (!src.next(v)) break;
          if (!v.empty() && isSwitchChar(v[0])) {
            src.restore(at);
            break;
          }
          e->m_values.push_back(fromU16(v));
        }
      }
      p.m_elements.push_back(e);
      // A repeated switch overwrites the index, so lookups by name find the last one; the earlier
      // ones can still be reached by index.
      p.m_occurrences[name] = pos;
      // Erasing first makes the key take the latest spelling as well as the latest position.
      p.m_occurrencesNoCase.erase(name);
      p.m_occurrencesNoCase.emplace(name, pos);
    }
  }

  // Looks for the switch on the command line first and then for a definition with defaults. If
  // there is neither, the reference is empty.
  template <class R, class P>
  static R option(const P& p, const QXWCHAR* name) {
    String n = name ? String(name) : String();
    const auto& occ = p.m_ignoreCase ? p.m_occurrencesNoCase : p.m_occurrences;
    auto it = occ.find(n);
    if (it != occ.end()) return p.getElement(it->second);
    auto def = p.getDefinition(n);
    // The definition itself is returned in the role of an element, so callers read default values
    // just as they read given ones.
    if (def && def->m_hasDefaults) return R(def.get());
    return R();
  }

  // Asks only what the command line held. An option known solely through its defaults is not
  // present, although option() returns something for it.
  template <class P>
  static bool present(const P& p, const QXWCHAR* name) {
    String n = name ? String(name) : String();
    const auto& occ = p.m_ignoreCase ? p.m_occurrencesNoCase : p.m_occurrences;
    return occ.find(n) != occ.end();
  }

  template <class R, class P>
  static R definition(const P& p, const String& name) {
    const auto& defs = p.m_ignoreCase ? p.m_definitionsNoCase : p.m_definitions;
    auto it = defs.find(name);
    return it == defs.end() ? R() : it->second;
  }

  // Clears all that parse has filled. The definitions and m_ignoreCase stay, so the parser can
  // take another command line at once.
  template <class P>
  static void reset(P& p) {
    p.m_elements.clear();
    p.m_occurrences.clear();
    p.m_occurrencesNoCase.clear();
    p.m_parameters.clear();
  }

  template <class R, class P>
  static R element(const P& p, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= p.m_elements.size()) throwIndex();
    return p.m_elements[static_cast<size_t>(index)];
  }

  // Goes through two lists: the number among the parameters gives an index into m_elements, and
  // that gives the element.
  template <class R, class P>
  static R parameter(const P& p, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= p.m_parameters.size()) throwIndex();
    return element<R>(p, p.m_parameters[static_cast<size_t>(index)]);
  }
};

// ---- the current generation ----

CommandLineParser::Element::~Element() = default;
OptionDefinition::~OptionDefinition() = default;

CommandLineParser::Element& CommandLineParser::Element::operator=(const Element& other) {
  m_name = other.m_name;
  m_values = other.m_values;
  m_position = other.m_position;
  return *this;
}

String CommandLineParser::Element::getValueString(int32_t index) const {
  return valueAt<Element>(m_values, index);
}
int32_t CommandLineParser::Element::getValueLong(int32_t index) const {
  return longOf(valueAt<Element>(m_values, index));
}
double CommandLineParser::Element::getValueDouble(int32_t index) const {
  return doubleOf(valueAt<Element>(m_values, index));
}

// Every name table exists twice, once for each case rule, and both are kept filled. Lookups choose
// by m_ignoreCase when they are called, so the flag can change without rebuilding anything.
CommandLineParser::CommandLineParser()
    : m_definitions(cmdline_detail::NameLess{false}),
      m_definitionsNoCase(cmdline_detail::NameLess{true}),
      m_occurrences(cmdline_detail::NameLess{false}),
      m_occurrencesNoCase(cmdline_detail::NameLess{true}),
      m_ignoreCase(false) {}

// Copies member by member, so both parsers refer to the same elements and definitions. A later
// parse or reset replaces only the lists of the parser it is called on.
CommandLineParser::CommandLineParser(const CommandLineParser& other) = default;
CommandLineParser& CommandLineParser::operator=(const CommandLineParser& other) = default;
CommandLineParser::~CommandLineParser() = default;

// The false means that a pair of quotes in the defaults does not produce an empty value.
void CommandLineParser::defineOption(const QXWCHAR* name, int32_t valueCount, const QXWCHAR* defaults) {
  CommandLineAccess::define<CommandLineParser, OptionDefinition>(*this, name, valueCount, defaults, false);
}

void CommandLineParser::parse(const String& commandLine) {
  CommandSource src(toU16(commandLine), false);
  CommandLineAccess::parse<CommandLineParser, Element>(*this, src, false);
}

// Arguments are taken whole, blanks and quotes included. The false passed to the loop matters only
// for values after an equals sign.
void CommandLineParser::parse(int32_t argc, const char* const* argv) {
  CommandSource src(argsOf(argc, argv));
  CommandLineAccess::parse<CommandLineParser, Element>(*this, src, false);
}

Reference<CommandLineParser::Element> CommandLineParser::getElement(int32_t index) const {
  return CommandLineAccess::element<Reference<Element>>(*this, index);
}
Reference<CommandLineParser::Element> CommandLineParser::getParameter(int32_t index) const {
  return CommandLineAccess::parameter<Reference<Element>>(*this, index);
}
Reference<CommandLineParser::Element> CommandLineParser::getOption(const QXWCHAR* name) const {
  return CommandLineAccess::option<Reference<Element>>(*this, name);
}
bool CommandLineParser::isPresent(const QXWCHAR* name) const {
  return CommandLineAccess::present(*this, name);
}
// Reads from the last occurrence or, failing that, from the defaults. An unknown option throws the
// same exception as a bad index.
String CommandLineParser::getValueString(const QXWCHAR* name, int32_t index) const {
  auto e = getOption(name);
  if (!e) throwIndex();
  return e->getValueString(index);
}
// Fails in two ways: a missing option or value throws the index error, and text that is no number
// throws the conversion error.
int32_t CommandLineParser::getValueLong(const QXWCHAR* name, int32_t index) const {
  auto e = getOption(name);
  if (!e) throwIndex();
  return e->getValueLong(index);
}
double CommandLineParser::getValueDouble(const QXWCHAR* name, int32_t index) const {
  auto e = getOption(name);
  if (!e) throwIndex();
  return e->getValueDouble(index);
}
Reference<OptionDefinition> CommandLineParser::getDefinition(const String& name) const {
  return CommandLineAccess::definition<Reference<OptionDefinition>>(*this, name);
}
void CommandLineParser::reset() { CommandLineAccess::reset(*this); }

}  // namespace qx::util

// ---- the older generation ----

using qx::util::CommandLineAccess;

CQXCmdLineElement::~CQXCmdLineElement() = default;
COptionDefinition::~COptionDefinition() = default;

CQXCmdLineElement& CQXCmdLineElement::operator=(const CQXCmdLineElement& other) {
  m_name = other.m_name;
  m_values = other.m_values;
  m_position = other.m_position;
  return *this;
}

qx::String CQXCmdLineElement::getValueString(int32_t index) const {
  return qx::util::valueAt<CQXCmdLineElement>(m_values, index);
}
int32_t CQXCmdLineElement::getValueLong(int32_t index) const {
  return qx::util::longOf(qx::util::valueAt<CQXCmdLineElement>(m_values, index));
}
double CQXCmdLineElement::getValueDouble(int32_t index) const {
  return qx::util::doubleOf(qx::util::valueAt<CQXCmdLineElement>(m_values, index));
}

CQXCmdLineParser::CQXCmdLineParser()
    : m_definitions(qx::util::cmdline_detail::NameLess{false}),
      m_definitionsNoCase(qx::util::cmdline_detail::NameLess{true}),
      m_occurrences(qx::util::cmdline_detail::NameLess{false}),
      m_occurrencesNoCase(qx::util::cmdline_detail::NameLess{true}),
      m_ignoreCase(false) {}

CQXCmdLineParser::CQXCmdLineParser(const CQXCmdLineParser& other) = default;
CQXCmdLineParser& CQXCmdLineParser::operator=(const CQXCmdLineParser& other) = default;
CQXCmdLineParser::~CQXCmdLineParser() = default;

// The true makes a pair of quotes an empty default: "",x defines an empty value and then x.
void CQXCmdLineParser::defineOption(const QXWCHAR* name, int32_t valueCount, const QXWCHAR* defaults) {
  CommandLineAccess::define<CQXCmdLineParser, COptionDefinition>(*this, name, valueCount, defaults, true);
}

// A null command line is parsed as an empty text, so it still clears the previous result.
void CQXCmdLineParser::parse(const QXWCHAR* commandLine) {
  qx::util::CommandSource src(commandLine ? std::u16string(commandLine) : std::u16string(), true);
  CommandLineAccess::parse<CQXCmdLineParser, CQXCmdLineElement>(*this, src, true);
}

// Here too the flag reaches only the values after an equals sign; an argument that is itself a
// pair of quotes stays as it is.
void CQXCmdLineParser::parse(int32_t argc, const char* const* argv) {
  qx::util::CommandSource src(qx::util::argsOf(argc, argv));
  CommandLineAccess::parse<CQXCmdLineParser, CQXCmdLineElement>(*this, src, true);
}

int32_t CQXCmdLineParser::getElementCount() const {
  // The count is returned as a signed 32-bit number, so a larger size throws instead of being cut.
  if (m_elements.size() > static_cast<size_t>(INT32_MAX)) throw qx::Exception(qx::String(u"Invalid vector size"));
  return static_cast<int32_t>(m_elements.size());
}
CQXSmartPtr<CQXCmdLineElement> CQXCmdLineParser::getElement(int32_t index) const {
  return CommandLineAccess::element<CQXSmartPtr<CQXCmdLineElement>>(*this, index);
}
CQXSmartPtr<CQXCmdLineElement> CQXCmdLineParser::getParameter(int32_t index) const {
  return CommandLineAccess::parameter<CQXSmartPtr<CQXCmdLineElement>>(*this, index);
}
// The reference is empty for an option neither given nor defined with defaults; the value getters
// below test for that before they use it.
CQXSmartPtr<CQXCmdLineElement> CQXCmdLineParser::getOption(const QXWCHAR* name) const {
  return CommandLineAccess::option<CQXSmartPtr<CQXCmdLineElement>>(*this, name);
}
bool CQXCmdLineParser::isPresent(const QXWCHAR* name) const { return CommandLineAccess::present(*this, name); }
qx::String CQXCmdLineParser::getValueString(const QXWCHAR* name, int32_t index) const {
  auto e = getOption(name);
  if (!e) qx::util::throwIndex();
  return e->getValueString(index);
}
int32_t CQXCmdLineParser::getValueLong(const QXWCHAR* name, int32_t index) const {
  auto e = getOption(name);
  if (!e) qx::util::throwIndex();
  return e->getValueLong(index);
}
double CQXCmdLineParser::getValueDouble(const QXWCHAR* name, int32_t index) const {
  auto e = getOption(name);
  if (!e) qx::util::throwIndex();
  return e->getValueDouble(index);
}
// Unlike getOption, this also finds definitions without defaults.
CQXSmartPtr<COptionDefinition> CQXCmdLineParser::getDefinition(const qx::String& name) const {
  return CommandLineAccess::definition<CQXSmartPtr<COptionDefinition>>(*this, name);
}
void CQXCmdLineParser::reset() { CommandLineAccess::reset(*this); }
