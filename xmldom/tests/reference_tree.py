# The tree a document load must build, from xml.dom.minidom with the
# loader's rules: adjacent text and CDATA joined; white space trimmed and
# folded unless xml:space="preserve" is in scope; comments kept for a file
# load ("file") and dropped for a text load ("text"), where text on both
# sides of a comment joins. One line per node, as the C++ side dumps it.
import sys
from xml.dom import expatbuilder


class WithDefaults(expatbuilder.ExpatBuilder):
    # The event stream carries attributes that the DTD defaults, as SAX
    # does; minidom's own builder would drop them.
    def getParser(self):
        parser = super().getParser()
        parser.specified_attributes = False
        return parser


mode, path = sys.argv[1], sys.argv[2]
out = []

def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')

def fold(s):
    # Only these four count as white space here.
    return ' '.join(x for x in s.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ').split(' ') if x)

def walk(node, depth, preserve):
    pad = '.' * depth
    text = []
    def flush():
        if text:
            s = ''.join(text)
            if not preserve:
                s = fold(s)
            if s:
                out.append(pad + 'T ' + esc(s))
            text.clear()
    for c in node.childNodes:
        t = c.nodeType
        if t in (c.TEXT_NODE, c.CDATA_SECTION_NODE):
            if depth > 0:
                text.append(c.data)
        elif t == c.COMMENT_NODE:
            if mode == 'file':
                flush()
                out.append(pad + 'C ' + esc(c.data))
        elif t == c.PROCESSING_INSTRUCTION_NODE:
            flush()
            out.append(pad + 'P ' + esc(c.target) + ' ' + esc(c.data))
        elif t == c.ELEMENT_NODE:
            flush()
            out.append(pad + 'E ' + esc(c.tagName))
            for name, value in c.attributes.items():
                out.append(pad + 'A ' + esc(name) + '=' + esc(value))
            space = c.getAttribute('xml:space') if c.hasAttribute('xml:space') else None
            walk(c, depth + 1, preserve if space is None else space == 'preserve')
    flush()

sys.setrecursionlimit(100000)
with open(path, 'rb') as f:
    walk(WithDefaults().parseFile(f), 0, False)
sys.stdout.write(''.join(line + '\n' for line in out))
