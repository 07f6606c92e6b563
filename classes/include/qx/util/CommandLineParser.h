// Splits a command line into options (tokens that begin with "-" or "/")
// with their values, and parameters.
#ifndef QX_UTIL_COMMANDLINEPARSER_H
#define QX_UTIL_COMMANDLINEPARSER_H

#include <map>
#include <vector>

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

namespace qx::util {

class OptionDefinition;
struct CommandLineAccess;

namespace cmdline_detail {
struct NameLess {
  bool ignoreCase;
  bool operator()(const String& a, const String& b) const { return a.compare(b, ignoreCase) < 0; }
};
}  // namespace cmdline_detail

class QXCLASSES_API CommandLineParser : public Object {
 public:
  class QXCLASSES_API Element : public Object {
   public:
    String getName() const { return m_name; }
    int32_t getPosition() const { return m_position; }
    int32_t getValueCount() const { return static_cast<int32_t>(m_values.size()); }
    // "Invalid vector index" outside 0 .. count - 1.
    String getValueString(int32_t index) const;
    // Base 0 as the C library reads it; trailing characters are ignored.
    int32_t getValueLong(int32_t index) const;
    double getValueDouble(int32_t index) const;

   protected:
    friend class CommandLineParser;
    friend struct CommandLineAccess;
    Element(const String& name, int32_t position) : m_name(name), m_position(position) {}
    ~Element() override;
    void addValue(const String& value) { m_values.push_back(value); }
    void copyValues(const Element& other) { m_values = other.m_values; }

   private:
    Element& operator=(const Element& other);

    String m_name;
    std::vector<String> m_values;
    int32_t m_position;
  };

  CommandLineParser();
  CommandLineParser(const CommandLineParser& other);
  CommandLineParser& operator=(const CommandLineParser& other);
  ~CommandLineParser() override;

  // defaults is read as a list separated by commas and spaces; null means
  // no defaults, an empty text an empty list of them.
  void defineOption(const QXWCHAR* name, int32_t valueCount, const QXWCHAR* defaults);
  void setIgnoreCase(bool ignoreCase) { m_ignoreCase = ignoreCase; }
  void parse(const String& commandLine);
  // Each argument is one token as it stands: quotes inside it are text.
  void parse(int32_t argc, const char* const* argv);

  int32_t getElementCount() const { return static_cast<int32_t>(m_elements.size()); }
  int32_t getParameterCount() const { return static_cast<int32_t>(m_parameters.size()); }
  // Elements are shared: they stay valid after the parser goes.
  Reference<Element> getElement(int32_t index) const;
  Reference<Element> getParameter(int32_t index) const;
  // The last occurrence, else a definition with defaults, else empty.
  Reference<Element> getOption(const QXWCHAR* name) const;
  bool isPresent(const QXWCHAR* name) const;
  // For an option with no element "Invalid vector index" is thrown.
  String getValueString(const QXWCHAR* name, int32_t index) const;
  int32_t getValueLong(const QXWCHAR* name, int32_t index) const;
  double getValueDouble(const QXWCHAR* name, int32_t index) const;

 protected:
  Reference<OptionDefinition> getDefinition(const String& name) const;
  void reset();

 private:
  friend struct CommandLineAccess;
  using DefMap = std::map<String, Reference<OptionDefinition>, cmdline_detail::NameLess>;
  using PosMap = std::map<String, int32_t, cmdline_detail::NameLess>;

  std::vector<Reference<Element>> m_elements;
  DefMap m_definitions;
  DefMap m_definitionsNoCase;
  PosMap m_occurrences;
  PosMap m_occurrencesNoCase;
  std::vector<int32_t> m_parameters;
  bool m_ignoreCase;
};

class QXCLASSES_API OptionDefinition : public CommandLineParser::Element {
 public:
  int32_t getDefinedValueCount() const { return m_valueCount; }
  bool hasDefaults() const { return m_hasDefaults; }

 protected:
  friend class CommandLineParser;
  friend struct CommandLineAccess;
  OptionDefinition(const String& name, int32_t valueCount)
      : Element(name, -1), m_valueCount(valueCount), m_hasDefaults(false) {}
  ~OptionDefinition() override;

 private:
  int32_t m_valueCount;
  bool m_hasDefaults;
};

}  // namespace qx::util

#endif  // QX_UTIL_COMMANDLINEPARSER_H
