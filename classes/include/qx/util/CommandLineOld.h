// The older generation of the command-line parser: the same rules, plus an
// empty pair of quotes read as an empty token.
#ifndef QX_UTIL_COMMANDLINEOLD_H
#define QX_UTIL_COMMANDLINEOLD_H

#include <map>
#include <vector>

#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/util/CommandLineParser.h>

#ifndef QX_CQXSMARTPTR_DEFINED
#define QX_CQXSMARTPTR_DEFINED
// Keeps option definitions and the elements a parse produces, and lets callers read the elements
// back by index or by option name. Elements have protected constructors and are handed out as
// counted references, so one that a caller still holds can outlive the parser. An option
// definition is itself an element, so default values are stored and read through the same members
// as parsed ones.
template <class T>
using CQXSmartPtr = qx::Reference<T>;
#endif

class COptionDefinition;

class QXCLASSES_API CQXCmdLineElement : public qx::Object {
 public:
  qx::String getName() const { return m_name; }
  int32_t getPosition() const { return m_position; }
  int32_t getValueCount() const { return static_cast<int32_t>(m_values.size()); }
  qx::String getValueString(int32_t index) const;
  int32_t getValueLong(int32_t index) const;
  double getValueDouble(int32_t index) const;

 protected:
  friend class CQXCmdLineParser;
  friend struct qx::util::CommandLineAccess;
  CQXCmdLineElement(const qx::String& name, int32_t position) : m_name(name), m_position(position) {}
  ~CQXCmdLineElement() override;
  void addValue(const QXWCHAR* value) { m_values.emplace_back(value); }
  // Replaces the whole value list, while the name and position of this element stay as they were.
  void copyValues(const CQXCmdLineElement& other) { m_values = other.m_values; }

 private:
  CQXCmdLineElement& operator=(const CQXCmdLineElement& other);

  qx::String m_name;
  std::vector<qx::String> m_values;
  int32_t m_position;
};

class QXCLASSES_API COptionDefinition : public CQXCmdLineElement {
 public:
  int32_t getDefinedValueCount() const { return m_valueCount; }
  bool hasDefaults() const { return m_hasDefaults; }

 protected:
  friend class CQXCmdLineParser;
  friend struct qx::util::CommandLineAccess;
  // Position -1 marks a definition as standing nowhere on the command line.
  COptionDefinition(const qx::String& name, int32_t valueCount)
      : CQXCmdLineElement(name, -1), m_valueCount(valueCount), m_hasDefaults(false) {}
  ~COptionDefinition() override;

 private:
  int32_t m_valueCount;
  // Tells an empty list of defaults from no defaults, since the value count is 0 in both cases.
  bool m_hasDefaults;
};

class QXCLASSES_API CQXCmdLineParser {
 public:
  CQXCmdLineParser();
  CQXCmdLineParser(const CQXCmdLineParser& other);
  CQXCmdLineParser& operator=(const CQXCmdLineParser& other);
  virtual ~CQXCmdLineParser();

  void defineOption(const QXWCHAR* name, int32_t valueCount, const QXWCHAR* defaults);
  // Only sets the flag: nothing is parsed or sorted again here.
  void setIgnoreCase(bool ignoreCase) { m_ignoreCase = ignoreCase; }
  // The text is copied first; the caller's text is left as it is.
  void parse(const QXWCHAR* commandLine);
  void parse(int32_t argc, const char* const* argv);

  // "Invalid vector size" when the count does not fit in 32 bits signed.
  int32_t getElementCount() const;
  int32_t getParameterCount() const { return static_cast<int32_t>(m_parameters.size()); }
  CQXSmartPtr<CQXCmdLineElement> getElement(int32_t index) const;
  CQXSmartPtr<CQXCmdLineElement> getParameter(int32_t index) const;
  CQXSmartPtr<CQXCmdLineElement> getOption(const QXWCHAR* name) const;
  bool isPresent(const QXWCHAR* name) const;
  qx::String getValueString(const QXWCHAR* name, int32_t index) const;
  int32_t getValueLong(const QXWCHAR* name, int32_t index) const;
  double getValueDouble(const QXWCHAR* name, int32_t index) const;

 protected:
  CQXSmartPtr<COptionDefinition> getDefinition(const qx::String& name) const;
  void reset();

 private:
  friend struct qx::util::CommandLineAccess;
  using DefMap = std::map<qx::String, CQXSmartPtr<COptionDefinition>, qx::util::cmdline_detail::NameLess>;
  using PosMap = std::map<qx::String, int32_t, qx::util::cmdline_detail::NameLess>;

  std::vector<CQXSmartPtr<CQXCmdLineElement>> m_elements;
  DefMap m_definitions;
  // Each map's order is fixed by the NameLess it was built with, so both orders are kept side by
  // side. "Out" and "out" are two keys in m_definitions but one here. This map must be built with
  // ignoreCase true, because a default-constructed map gets false.
  DefMap m_definitionsNoCase;
  PosMap m_occurrences;
  PosMap m_occurrencesNoCase;
  // Holds integers only; the references that keep elements alive are in m_elements.
  std::vector<int32_t> m_parameters;
  bool m_ignoreCase;
};

#endif  // QX_UTIL_COMMANDLINEOLD_H
