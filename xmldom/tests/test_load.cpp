// Text and files parsed into trees through the parser component.
#include <algorithm>
#include <fstream>

#include "python_oracle.h"
#include "saxtest.h"

namespace {

using namespace saxtest;

class Loading : public ParserTest {};

// One LoadXML input and the dump expected of it. A dump has one line per node, with a dot for each
// level: E element, A attribute, T text, C comment, P processing instruction. An attribute line
// has as many dots as its element, so the root's attributes have none.
struct TreeCase {
  const char* name;
  const char16_t* xml;
  const char* tree;
};

// Runs of white space fold to one blank and the ends are trimmed, unless xml:space is exactly
// "preserve". The setting is inherited and ends with the element that carries it: inside c, " w "
// becomes "w", and after c, " v " keeps its blanks again. LoadXML drops comments, which lets the
// text on both sides join into one node, "xy".
const TreeCase kTrees[] = {
    {"spaces folded and trimmed", u"<a>  one \t two\n\n three  </a>", "E a\n.T one two three\n"},
    {"preserve keeps text", u"<a xml:space=\"preserve\">  one \t two </a>",
     "E a\nA xml:space=preserve\n.T   one \\t two \n"},
    {"preserve inherited, then reset by a child and back",
     u"<a xml:space=\"preserve\"> x <b> y </b> z <c xml:space=\"default\"> w </c> v </a>",
     "E a\nA xml:space=preserve\n.T  x \n.E b\n..T  y \n.T  z \n.E c\n.A xml:space=default\n..T w\n.T  v \n"},
    {"preserve in capitals is not preserve", u"<a xml:space=\"PRESERVE\"> x  y </a>",
     "E a\nA xml:space=PRESERVE\n.T x y\n"},
    {"white space between elements makes no node", u"<a>\n  <b/>\n  <c/>\n</a>", "E a\n.E b\n.E c\n"},
    {"mixed content in order", u"<a>x<b/>y</a>", "E a\n.T x\n.E b\n.T y\n"},
    {"comment dropped from text", u"<a>x<!-- c -->y</a>", "E a\n.T xy\n"},
    {"PI before the root", u"<?pi data here?><a/>", "P pi data here\nE a\n"},
    {"PI after the root and space after it", u"<a/><?end x?>\n\n", "E a\nP end x\n"},
    {"attributes in document order", u"<a z=\"1\" b=\"2\" m=\"3\"/>", "E a\nA z=1\nA b=2\nA m=3\n"},
    {"entities and references joined into one text",
     u"<a>hello\nworld &amp; more &lt;&#65;&#x42;&gt;</a>", "E a\n.T hello world & more <AB>\n"},
    {"CDATA is text", u"<a>x <![CDATA[ <not a tag> ]]> y</a>", "E a\n.T x <not a tag> y\n"},
    {"declaration naming UTF-8 over UTF-16 text", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\u65e5\u672c</a>",
     "E a\n.T \xe6\x97\xa5\xe6\x9c\xac\n"},
    {"internal entity expands", u"<!DOCTYPE a [<!ENTITY e \"ee\">]><a>&e;</a>", "E a\n.T ee\n"},
    {"attribute value normalised by the parser", u"<a v=\"x\ny\"/>", "E a\nA v=x y\n"},
};

TEST_F(Loading, TextBecomesTheTree) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.name);
    // A load adds to what the document holds, so each case needs a fresh one.
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->LoadXML(c.xml), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), c.tree);
  }
}

// A second load appends its root and does not replace the first, and GetDocumentElement still
// answers the first one.
TEST_F(Loading, LoadingTwiceAddsASecondRoot) {
  Reference<IQXXmlDocument> doc = newDocument();
  ASSERT_EQ(doc->LoadXML(u"<first/>"), S_OK);
  ASSERT_EQ(doc->LoadXML(u"<second/>"), S_OK);
  EXPECT_EQ(dumpOf(doc.get()), "E first\nE second\n");
  IQXXmlElement* root = nullptr;
  ASSERT_EQ(doc->GetDocumentElement(&root), S_OK);
  EXPECT_EQ(nameOf(adopt(root).get()), u"first");
}

struct BrokenCase {
  const char* name;
  const char16_t* xml;
  const char* kept;
};

// Text before the fault is in the kept tree only if a tag followed it. In <a>x<b/>&nope; the x is
// there because b came after it, while in <a><b>text the text is missing.
const BrokenCase kBroken[] = {
    {"truncated", u"<a><b>text", "E a\n.E b\n"},
    {"mismatched end tag", u"<a><b></c></a>", "E a\n.E b\n"},
    {"two roots", u"<a/><b/>", "E a\n"},
    {"undefined entity", u"<a>x<b/>&nope;</a>", "E a\n.T x\n.E b\n"},
    {"lone high surrogate", u"<a><b/>\xD800</a>", "E a\n.E b\n"},
    {"lone low surrogate", u"<a>\xDC00</a>", "E a\n"},
    {"high surrogate before a letter", u"<a><b/>x\xD800y</a>", "E a\n.E b\n"},
    {"high surrogate at the end", u"<a><b/>\xD800", "E a\n.E b\n"},
    {"not a character", u"<a><b/>\xFFFE</a>", "E a\n.E b\n"},
    {"no element", u"   ", ""},
    {"control character", u"<a>\x01</a>", "E a\n"},
};

// A failed load is not rolled back: the caller gets E_FAIL and a document that holds the nodes
// built so far.
TEST_F(Loading, NotWellFormedFailsKeepingWhatWasBuilt) {
  for (const BrokenCase& c : kBroken) {
    SCOPED_TRACE(c.name);
    Reference<IQXXmlDocument> doc = newDocument();
    EXPECT_EQ(doc->LoadXML(c.xml), E_FAIL);
    EXPECT_EQ(dumpOf(doc.get()), c.kept);
  }
}

// Text of every UTF-16 length: one unit of each UTF-8 length and
// surrogate pairs, repeated past the size of one read.
std::u16string mixedRun(size_t units) {
  // a and z take one UTF-8 byte, the next two characters of this kind, U+00E9 and U+07FF, take
  // two, U+65E5 three and the surrogate pairs four. The piece is nine units long and is appended
  // whole, so 70000 asked for gives 7778 pieces, 70002 units, with no pair split at the end.
  static const char16_t kPiece[] = u"a\u00e9\u65e5\U0001F600z\u07FF\U0010FFFF";
  std::u16string run;
  while (run.size() < units) run += kPiece;
  return run;
}

// The value of the first child of the document element.
std::u16string firstTextOfRoot(IQXXmlDocument* doc) {
  IQXXmlElement* raw = nullptr;
  // Failures come back as texts in parentheses, so a missing root or child shows up as a failed
  // comparison and not as a null dereference.
  if (doc->GetDocumentElement(&raw) != S_OK) return u"(no root)";
  Reference<IQXXmlElement> root = adopt(raw);
  Reference<IQXXmlNode> child = first(root.get());
  return child ? read(child.get(), &IQXXmlNode::GetNodeValue) : u"(no child)";
}

TEST_F(Loading, TextOfEveryUnitLengthSurvivesTheCutsBetweenReads) {
  // Shifted by one unit at a time, so that a pair, a two-unit and a
  // three-byte character each lie across the cut between two reads.
  for (size_t shift = 0; shift < 9; ++shift) {
    SCOPED_TRACE(shift);
    // As the repeated piece has nine units, the nine shifts bring each of its units once to any
    // fixed position in the long run. The text is used both as attribute value and as content, so
    // both are cut.
    const std::u16string text = std::u16string(shift, u'b') + mixedRun(70000);
    const std::u16string xml = u"<r v=\"" + text + u"\">" + text + u"</r>";
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->LoadXML(xml.c_str()), S_OK);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 70000 units.
    EXPECT_TRUE(firstTextOfRoot(doc.get()) == text);
    IQXXmlElement* rawRoot = nullptr;
    ASSERT_EQ(doc->GetDocumentElement(&rawRoot), S_OK);
    qx::String value;
    ASSERT_EQ(adopt(rawRoot)->GetAttribute(u"v", &value), S_OK);
    EXPECT_TRUE(domtest::text(value) == text);
  }
}

// Attributes of a loaded element, changed step by step, against a plain
// ordered list of names and values; few and many (looked up by name
// through an index), nodes asked for before and after each change.
TEST_F(Loading, LoadedAttributesBehaveAsSetOnes) {
  enum Op { Set, Remove, PutNode, HoldNode };
  struct Step {
    Op op;
    // The number in the attribute's name, a0, a1 and so on, not its position, which changes as the
    // steps move attributes.
    int index;
  };
  // With four attributes loaded, a4 and a5 do not exist, so removing a5 and putting a4 meet absent
  // names; with 13 or 40 they hit loaded ones. The four-attribute run ends as a1, a3, a0, a4. A
  // HoldNode step needs a name that is present at that point, or the test stops at the check for a
  // null node.
  const std::vector<Step> steps = {{HoldNode, 1}, {Set, 1}, {Remove, 0}, {PutNode, 2}, {HoldNode, 3},
                                   {Set, 3},      {Remove, 5}, {Set, 0},  {PutNode, 4}, {Remove, 2}};
  for (int count : {4, 13, 40}) {
    SCOPED_TRACE(count);
    using Model = std::vector<std::pair<std::u16string, std::u16string>>;
    Model model;
    std::u16string xml = u"<e";
    for (int i = 0; i < count; ++i) {
      const std::u16string name = u"a" + widen(std::to_string(i)), value = u"v" + widen(std::to_string(i));
      xml += u" " + name + u"=\"" + value + u"\"";
      model.emplace_back(name, value);
    }
    xml += u"/>";
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->LoadXML(xml.c_str()), S_OK);
    IQXXmlElement* raw = nullptr;
    ASSERT_EQ(doc->GetDocumentElement(&raw), S_OK);
    Reference<IQXXmlElement> e = adopt(raw);
    Reference<IQXXmlNamedNodeMap> map = mapOf(e.get());
    // Nodes held across the changes, with the value each must keep.
    std::vector<std::pair<Reference<IQXXmlNode>, std::u16string>> held;
    int round = 0;
    for (const Step& step : steps) {
      ++round;
      const std::u16string name = u"a" + widen(std::to_string(step.index));
      // Points into the model as it was before the step. Erasing or appending invalidates it, so
      // each branch reads at->second first.
      auto at = std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == name; });
      // Values from steps start with r and carry the round, loaded ones start with v, so a stale
      // value is recognisable.
      const std::u16string value = u"r" + widen(std::to_string(round));
      switch (step.op) {
        case Set:
          ASSERT_EQ(e->SetAttribute(name.c_str(), value.c_str()), S_OK);
          // The model states the order rule: an existing entry is erased and the new one appended,
          // so setting a1 in a0, a1, a2, a3 gives a0, a2, a3, a1.
          if (at != model.end()) model.erase(at);
          model.emplace_back(name, value);
          break;
        case Remove:
          ASSERT_EQ(e->RemoveAttribute(name.c_str()), S_OK);
          if (at != model.end()) model.erase(at);
          break;
        case PutNode: {
          Reference<IQXXmlAttribute> fresh = attribute(doc.get(), name.c_str());
          fresh->SetValue(value.c_str());
          IQXXmlAttribute* previous = nullptr;
          ASSERT_EQ(e->SetAttributeNode(fresh.get(), &previous), S_OK);
          Reference<IQXXmlAttribute> replaced = adopt(previous);
          // The node of a loaded attribute that nobody asked for comes back
          // with the loaded name and value.
          ASSERT_EQ(static_cast<bool>(replaced), at != model.end());
          if (replaced) {
            EXPECT_EQ(read(replaced.get(), &IQXXmlAttribute::GetName), name);
            EXPECT_EQ(read(replaced.get(), &IQXXmlAttribute::GetValue), at->second);
            model.erase(at);
          }
          model.emplace_back(name, value);
          break;
        }
        case HoldNode: {
          IQXXmlNode* byName = nullptr;
          ASSERT_EQ(map->GetNamedItem(name.c_str(), &byName), S_OK);
          Reference<IQXXmlNode> node = adopt(byName);
          ASSERT_TRUE(node);
          // Asked twice, by name and by index: one node.
          const uint32_t position = static_cast<uint32_t>(at - model.begin());
          IQXXmlNode* byIndex = nullptr;
          ASSERT_EQ(map->Item(position, &byIndex), S_OK);
          EXPECT_EQ(adopt(byIndex).get(), node.get());
          // The value is the one at the time of holding. a1 is held with v1 and then set to r2,
          // yet the held node must still read v1 at the end, so setting an attribute must not
          // write into a node already handed out.
          held.emplace_back(node, at->second);
          break;
        }
      }
      Labels expected;
      for (const auto& [n, v] : model) expected.push_back(n + u"=" + v);
      Labels seen;
      uint32_t length = 0;
      ASSERT_EQ(map->GetLength(&length), S_OK);
      for (uint32_t i = 0; i < length; ++i) {
        IQXXmlNode* item = nullptr;
        ASSERT_EQ(map->Item(i, &item), S_OK);
        Reference<IQXXmlNode> node = adopt(item);
        seen.push_back(nameOf(node.get()) + u"=" + read(node.get(), &IQXXmlNode::GetNodeValue));
      }
      EXPECT_EQ(seen, expected) << "after step " << round;
      // The labels above were read by index; this asks for each name as well, so the two ways of
      // lookup are checked after each step.
      for (const auto& [n, v] : model) {
        qx::String got;
        ASSERT_EQ(e->GetAttribute(n.c_str(), &got), S_OK);
        EXPECT_TRUE(text(got) == v);
      }
    }
    // Held nodes outlive their element and document with their values.
    e.reset();
    map.reset();
    doc.reset();
    for (const auto& [node, value] : held) EXPECT_EQ(read(node.get(), &IQXXmlNode::GetNodeValue), value);
  }
}

// Each level names the one before it ten times, so &l9; stands for 10 to the ninth copies of l0
// although the document itself is short. The load has to fail instead of expanding it.
TEST_F(Loading, AnEntityBombFails) {
  std::u16string bomb = u"<!DOCTYPE l [<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    // For i = 1 this is &l0; and for i = 9 it is &l8;. The name is built from a single digit, so
    // the levels cannot go beyond 9 this way.
    std::u16string prev = u"&l" + std::u16string(1, static_cast<char16_t>(u'0' + i - 1)) + u";";
    std::u16string body;
    for (int k = 0; k < 10; ++k) body += prev;
    bomb += u"<!ENTITY l" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u" \"" + body + u"\">";
  }
  bomb += u"]><l>&l9;</l>";
  Reference<IQXXmlDocument> doc = newDocument();
  EXPECT_EQ(doc->LoadXML(bomb.c_str()), E_FAIL);
}

class LoadingFiles : public Loading {
 protected:
  void SetUp() override {
    Loading::SetUp();
    // A failure or skip in the base set-up returns only from that function, so it is checked here
    // before the directory is made.
    if (HasFatalFailure() || IsSkipped()) return;
    dir_ = std::make_unique<qxtest::TempDir>();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_->path() + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned and loaded. Binary mode writes the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::unique_ptr<qxtest::TempDir> dir_;
};

// Unlike LoadXML, Load keeps comments, so x and y stay two text nodes with the comment between
// them. All three spellings of the path must give the same tree.
TEST_F(LoadingFiles, LoadKeepsCommentsAndReadsFileUris) {
  const std::string path = write("c.xml", "<!-- before --><a>x<!-- in -->y</a>");
  for (const std::string& id : {path, "file://" + path, "file:" + path}) {
    SCOPED_TRACE(id);
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->Load(widen(id).c_str()), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), "C  before \nE a\n.T x\n.C  in \n.T y\n");
  }
}

TEST_F(LoadingFiles, NothingButTheOneFileIsRead) {
  const std::string marker = write("marker.txt", "SECRET-MARKER");
  write("ext.dtd", "<!ENTITY leak \"SECRET-MARKER\">");
  // The entity names the marker by its full path and the DTD lies beside the document. Both files
  // exist, so a missing marker text cannot be put down to a wrong path. The load itself must still
  // succeed.
  const std::string path = write(
      "d.xml", "<!DOCTYPE a SYSTEM \"ext.dtd\" [<!ENTITY ext SYSTEM \"" + marker + "\">]><a>&ext;&leak;</a>");
  Reference<IQXXmlDocument> doc = newDocument();
  ASSERT_EQ(doc->Load(widen(path).c_str()), S_OK);
  EXPECT_EQ(dumpOf(doc.get()).find("SECRET"), std::string::npos) << dumpOf(doc.get());
}

TEST_F(LoadingFiles, OnlyLocalFilesAreOpened) {
  // A foreign scheme, a file: URI with another host and a missing local file all give E_FAIL, so
  // the code does not tell a caller which it was.
  for (const char16_t* id : {u"http://127.0.0.1:1/x.xml", u"ftp://host/x.xml", u"file://otherhost/x.xml",
                             u"/no/such/file.xml"}) {
    Reference<IQXXmlDocument> doc = newDocument();
    EXPECT_EQ(doc->Load(id), E_FAIL) << utf8(id);
  }
}

TEST_F(LoadingFiles, UnicodeFilesWithAMark) {
  const std::string utf8Text = "\xEF\xBB\xBF<a t=\"\xE6\x97\xA5\">\xE6\x9C\xAC</a>";
  std::string utf16 = "\xFF\xFE";
  // substr(3) leaves out the three-byte UTF-8 mark, as the UTF-16 text already has its own. The
  // low byte goes first, to match the mark FF FE.
  for (char16_t c : widen(utf8Text.substr(3))) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  for (const std::string& bytes : {utf8Text, utf16}) {
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->Load(widen(write("u.xml", bytes)).c_str()), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), "E a\nA t=\xE6\x97\xA5\n.T \xE6\x9C\xAC\n");
  }
}

// UTF-16 files of either byte order, with a mark, that expat reads
// itself: pairs cut by a read survive, a high surrogate without its
// partner is refused there.
TEST_F(LoadingFiles, Utf16FilesRefuseAHighSurrogateWithoutPartner) {
  const std::u16string run = mixedRun(70000);
  struct Case {
    const char* name;
    std::u16string xml;
    const char* tree;  // null: the text of the one element is `run`
  };
  const Case cases[] = {
      {"pairs across reads", u"<a>" + run + u"</a>", nullptr},
      {"high surrogate before a letter", u"<a><b/>x\xD800y</a>", "E a\n.E b\n"},
      {"high surrogate last", u"<a><b/>x\xD800", "E a\n.E b\n"},
      {"low surrogate alone", u"<a><b/>x\xDC00</a>", "E a\n.E b\n"},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
      for (char16_t u : c.xml) {
        // The unit D800 is written as D8 00 in the big-endian file and as 00 D8 in the
        // little-endian one, in step with the mark chosen above.
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += big ? hi : lo;
        bytes += big ? lo : hi;
      }
      Reference<IQXXmlDocument> doc = newDocument();
      const QXRESULT hr = doc->Load(widen(write("u16.xml", bytes)).c_str());
      // A case with a tree must fail and keep just that tree. The x before the fault is not in it,
      // since no tag followed to close the text.
      if (c.tree != nullptr) {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(dumpOf(doc.get()), c.tree);
        continue;
      }
      ASSERT_EQ(hr, S_OK);
      EXPECT_TRUE(firstTextOfRoot(doc.get()) == run);
    }
  }
}

TEST_F(LoadingFiles, InvalidUtf8AndNulAreRefused) {
  // C3 opens a two-byte UTF-8 sequence that 28 cannot continue. The second string needs its
  // explicit length of 12, as it would otherwise end at the NUL and test a truncated document
  // instead.
  for (const std::string& bytes : {std::string("<a><b/>\xC3\x28</a>"), std::string("<a><b/>\0</a>", 12)}) {
    Reference<IQXXmlDocument> doc = newDocument();
    EXPECT_EQ(doc->Load(widen(write("bad.xml", bytes)).c_str()), E_FAIL);
    EXPECT_EQ(dumpOf(doc.get()), "E a\n.E b\n");
  }
}

}  // namespace
