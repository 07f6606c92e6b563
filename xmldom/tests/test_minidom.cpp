// The same sequences of tree and attribute operations replayed on Python's
// xml.dom.minidom: both trees must come out alike. Only operations that
// both models define alike are drawn (minidom neither refuses cycles nor
// moves a re-set attribute to the end).
#include <random>
#include <sstream>

#include "domtest.h"
#include "python_oracle.h"

namespace {

using namespace domtest;

// Replays random tree edits in two models and compares the results as text. The C++ side performs
// each operation through the component's interfaces and writes the same operation as one line of a
// script, which this Python program then runs on minidom. Nodes are matched by position: entry 7
// of the node vector is key n7 here. Each side prints with a serializer of its own, so the two
// formats must stay alike to the character. A second, smaller comparison checks how qualified
// names split into prefix and local name.
const char* const kReplay = R"(
import sys
from xml.dom import minidom
doc = minidom.getDOMImplementation().createDocument(None, None, None)
nodes = {}
def ser(n):
    t = n.nodeType
    if t == n.ELEMENT_NODE:
        attrs = ''.join(' %s=%s' % (a.name, a.value) for a in n.attributes.values())
        return '<%s%s>' % (n.tagName, attrs) + ''.join(ser(c) for c in n.childNodes) + '</>'
    if t == n.TEXT_NODE: return 'T[%s]' % n.data
    if t == n.COMMENT_NODE: return 'C[%s]' % n.data
    if t == n.PROCESSING_INSTRUCTION_NODE: return 'P[%s %s]' % (n.target, n.data)
    return '{' + ''.join(ser(c) for c in n.childNodes) + '}'
for line in sys.argv[1].split('\n'):
    f = line.split(' ')
    op = f[0]
    if op == 'E': nodes[f[1]] = doc.createElement(f[2])
    elif op == 'T': nodes[f[1]] = doc.createTextNode(f[2])
    elif op == 'C': nodes[f[1]] = doc.createComment(f[2])
    elif op == 'P': nodes[f[1]] = doc.createProcessingInstruction(f[2], f[3])
    elif op == 'F': nodes[f[1]] = doc.createDocumentFragment()
    elif op == 'append': nodes[f[1]].appendChild(nodes[f[2]])
    elif op == 'insert': nodes[f[1]].insertBefore(nodes[f[2]], nodes.get(f[3]))
    elif op == 'replace': nodes[f[1]].replaceChild(nodes[f[2]], nodes[f[3]])
    elif op == 'remove': nodes[f[1]].removeChild(nodes[f[2]])
    elif op == 'set': nodes[f[1]].setAttribute(f[2], f[3])
    elif op == 'unset': nodes[f[1]].removeAttribute(f[2])
    elif op == 'dump': print(ser(nodes[f[1]]))
)";

// Narrows unit by unit, which keeps the text only for ASCII; the names and values used below stay
// in that range.
std::string ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Must give the same text as ser in the script, attribute order included, which here is the index
// order of the map. A fragment that holds text w13 and comment w20 becomes {T[w13]C[w20]}.
std::string serialize(IQXXmlNode* n) {
  const uint32_t type = typeOf(n);
  std::string out;
  if (type == QX_XML_TEXT_NODE) return "T[" + ascii(read(n, &IQXXmlNode::GetNodeValue)) + "]";
  if (type == QX_XML_COMMENT_NODE) return "C[" + ascii(read(n, &IQXXmlNode::GetNodeValue)) + "]";
  if (type == QX_XML_PROCESSING_INSTRUCTION_NODE) {
    void* face = nullptr;
    n->QueryInterface(IID_IQXXmlProcessingInstruction, &face);
    Reference<IQXXmlProcessingInstruction> p = adopt(static_cast<IQXXmlProcessingInstruction*>(face));
    return "P[" + ascii(read(p.get(), &IQXXmlProcessingInstruction::GetTarget)) + " " +
           ascii(read(n, &IQXXmlNode::GetNodeValue)) + "]";
  }
  if (type == QX_XML_ELEMENT_NODE) {
    out = "<" + ascii(nameOf(n));
    IQXXmlNamedNodeMap* raw = nullptr;
    n->GetAttributes(&raw);
    Reference<IQXXmlNamedNodeMap> map = adopt(raw);
    uint32_t length = 0;
    map->GetLength(&length);
    for (uint32_t i = 0; i < length; ++i) {
      IQXXmlNode* a = nullptr;
      map->Item(i, &a);
      Reference<IQXXmlNode> attr = adopt(a);
      out += " " + ascii(nameOf(attr.get())) + "=" + ascii(read(attr.get(), &IQXXmlNode::GetNodeValue));
    }
    out += ">";
  } else {
    out = "{";
  }
  for (Reference<IQXXmlNode> c = first(n); c; c = next(c.get())) out += serialize(c.get());
  out += type == QX_XML_ELEMENT_NODE ? "</>" : "}";
  return out;
}

// Climbs the parent links beginning with node itself, so equal arguments count as a hit.
bool isAncestorOrSelf(IQXXmlNode* candidate, IQXXmlNode* node) {
  for (Reference<IQXXmlNode> up(node); up; up = parentOf(up.get()))
    if (static_cast<IQXUnknown*>(up.get()) == static_cast<IQXUnknown*>(candidate)) return true;
  return false;
}

std::vector<Reference<IQXXmlNode>> childList(IQXXmlNode* n) {
  std::vector<Reference<IQXXmlNode>> out;
  for (Reference<IQXXmlNode> c = first(n); c; c = next(c.get())) out.push_back(c);
  return out;
}

TEST(DomMinidom, RandomTreeEditsAgreeWithMinidom) {
  // Fixed seeds make a failure repeatable: the standard defines the output of mt19937 exactly, and
  // pick only takes a remainder of it.
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    Reference<IQXXmlDocument> doc = newDocument();
    std::vector<Reference<IQXXmlNode>> nodes;
    // The attribute names now present on each node, at the same index as in nodes; nodes that are
    // no elements get an empty entry to keep the two in step.
    std::vector<std::vector<std::string>> setNames;
    std::ostringstream script;
    auto id = [](size_t i) { return "n" + std::to_string(i); };
    const char* const tags[] = {"a", "b", "xs:el", "c"};
    for (size_t i = 0; i < 40; ++i) {
      // The first 12 nodes are elements, so there are parents to draw whatever the seed gives; the
      // other 28 are drawn from five kinds.
      const size_t kind = i < 12 ? 0 : pick(5);
      // Words and names must hold no blanks, because the script splits its lines at single spaces.
      const std::string word = "w" + std::to_string(i);
      IQXXmlNode* made = nullptr;
      if (kind == 0) {
        const std::string tag = tags[pick(4)];
        script << "E " << id(i) << " " << tag << "\n";
        // detach hands the reference to the raw pointer, so one variable serves all five kinds;
        // the adopt after the branches takes it back.
        made = element(doc.get(), wide(tag).c_str()).detach();
      } else if (kind == 1) {
        script << "T " << id(i) << " " << word << "\n";
        made = textNode(doc.get(), wide(word).c_str()).detach();
      } else if (kind == 2) {
        script << "C " << id(i) << " " << word << "\n";
        made = comment(doc.get(), wide(word).c_str()).detach();
      } else if (kind == 3) {
        script << "P " << id(i) << " t" << i << " " << word << "\n";
        made = pi(doc.get(), wide("t" + std::to_string(i)).c_str(), wide(word).c_str()).detach();
      } else {
        script << "F " << id(i) << "\n";
        made = fragment(doc.get()).detach();
      }
      nodes.push_back(adopt(made));
      setNames.emplace_back();
    }
    auto canParent = [&](size_t i) {
      const uint32_t t = typeOf(nodes[i].get());
      return t == QX_XML_ELEMENT_NODE || t == QX_XML_DOCUMENT_FRAGMENT_NODE;
    };
    // A skipped step still counts, so fewer than 400 operations may be replayed. An operation is
    // both written and performed or neither, hence each continue stands before its script line.
    for (int step = 0; step < 400; ++step) {
      const size_t p = pick(nodes.size());
      const size_t c = pick(nodes.size());
      IQXXmlNode* parent = nodes[p].get();
      IQXXmlNode* child = nodes[c].get();
      const std::vector<Reference<IQXXmlNode>> kids = canParent(p) ? childList(parent) : decltype(kids){};
      const int op = static_cast<int>(random() % 6);
      // Putting a node under itself or its own descendant would close a cycle. With n3 inside n1,
      // drawing p = 3 and c = 1 ends the step here.
      if (op <= 3 && (!canParent(p) || isAncestorOrSelf(child, parent))) continue;
      // One past the end means that no reference child was drawn.
      size_t ref = nodes.size();
      if ((op == 1 || op == 2 || op == 3) && !kids.empty()) {
        const auto& r = kids[pick(kids.size())];
        for (size_t k = 0; k < nodes.size(); ++k)
          if (static_cast<IQXUnknown*>(nodes[k].get()) == static_cast<IQXUnknown*>(r.get())) ref = k;
      }
      // An insert into a childless parent has nothing to stand before and becomes an append.
      if (op == 0 || (op == 1 && ref == nodes.size())) {
        script << "append " << id(p) << " " << id(c) << "\n";
        ASSERT_EQ(parent->AppendChild(child), S_OK);
      } else if (op == 1) {
        if (ref == c) continue;
        script << "insert " << id(p) << " " << id(c) << " " << id(ref) << "\n";
        ASSERT_EQ(parent->InsertBefore(child, nodes[ref].get()), S_OK);
      } else if (op == 2) {
        if (ref == nodes.size() || ref == c) continue;
        script << "replace " << id(p) << " " << id(c) << " " << id(ref) << "\n";
        ASSERT_EQ(parent->ReplaceChild(child, nodes[ref].get()), S_OK);
      } else if (op == 3) {
        if (ref == nodes.size()) continue;
        script << "remove " << id(p) << " " << id(ref) << "\n";
        ASSERT_EQ(parent->RemoveChild(nodes[ref].get()), S_OK);
      } else if (typeOf(parent) == QX_XML_ELEMENT_NODE) {
        void* face = nullptr;
        parent->QueryInterface(IID_IQXXmlElement, &face);
        Reference<IQXXmlElement> e = adopt(static_cast<IQXXmlElement*>(face));
        std::vector<std::string>& names = setNames[p];
        if (op == 4) {
          const std::string name = "k" + std::to_string(pick(6));
          // A name is set again only after an unset, when it counts as a new attribute in both
          // models.
          if (std::find(names.begin(), names.end(), name) != names.end()) continue;
          const std::string value = "v" + std::to_string(step);
          script << "set " << id(p) << " " << name << " " << value << "\n";
          ASSERT_EQ(e->SetAttribute(wide(name).c_str(), wide(value).c_str()), S_OK);
          names.push_back(name);
        } else if (!names.empty()) {
          // Only names known to be present are drawn, since minidom raises an error for a missing
          // one and the replay would stop.
          const size_t k = pick(names.size());
          script << "unset " << id(p) << " " << names[k] << "\n";
          ASSERT_EQ(e->RemoveAttribute(wide(names[k]).c_str()), S_OK);
          names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    }
    std::string ours;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Only roots are dumped, and attached nodes come out through them. Unattached text, comments
      // and processing instructions do not appear.
      if (!canParent(i) || parentOf(nodes[i].get())) continue;
      script << "dump " << id(i) << "\n";
      ours += serialize(nodes[i].get()) + "\n";
    }
    std::string lines = script.str();
    lines.pop_back();
    const qxtest::PythonRun run = qxtest::pythonCached(kReplay, {lines});
    ASSERT_TRUE(run.ok()) << run.out;
    EXPECT_EQ(ours, run.out);
  }
}

TEST(DomMinidom, PrefixAndLocalNameAgreeWithMinidom) {
  // minidom cuts at the first colon: a:b:c gives a|b:c, p: gives p| with an empty local name, and
  // plain gives |plain.
  const char16_t* const names[] = {u"xs:element", u"plain", u"a:b:c", u"p:", u"x:y"};
  std::string args, ours;
  Reference<IQXXmlDocument> doc = newDocument();
  for (const char16_t* name : names) {
    args += ascii(name) + "\n";
    Reference<IQXXmlElement> e = element(doc.get(), name);
    ours += ascii(read(e.get(), &IQXXmlNode::GetPrefix)) + "|" + ascii(read(e.get(), &IQXXmlNode::GetLocalName)) + "\n";
  }
  // A newline left at the end would make the script's split yield a sixth, empty name.
  args.pop_back();
  const qxtest::PythonRun run = qxtest::pythonCached(
      "import sys\nfrom xml.dom import minidom\n"
      "doc = minidom.getDOMImplementation().createDocument(None, None, None)\n"
      "for n in sys.argv[1].split('\\n'):\n"
      "    e = doc.createElementNS('urn:x', n)\n"
      "    print('%s|%s' % (e.prefix or '', e.localName))\n",
      {args});
  ASSERT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(ours, run.out);
}

}  // namespace
