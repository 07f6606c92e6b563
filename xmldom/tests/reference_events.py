# The event stream of a file as xml.sax reports it, one line per event,
# with adjacent character events joined: what the parser component's
# stream must equal.
import sys
import xml.sax
from xml.sax.handler import ContentHandler, property_lexical_handler


def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')


class Recorder(ContentHandler):
    def __init__(self):
        super().__init__()
        self.out = []
        self.text = []

    def flush(self):
        if self.text:
            self.out.append('chars ' + esc(''.join(self.text)))
            self.text = []

    def line(self, s):
        self.flush()
        self.out.append(s)

    def startDocument(self): self.line('startDocument')
    def endDocument(self): self.line('endDocument')
    def startElement(self, name, attrs):
        self.line('start ' + esc(name) + ''.join(' ' + esc(k) + '=' + esc(v) for k, v in attrs.items()))
    def endElement(self, name): self.line('end ' + esc(name))
    def characters(self, content): self.text.append(content)
    def processingInstruction(self, target, data): self.line('pi ' + esc(target) + ' ' + esc(data))
    def comment(self, content): self.line('comment ' + esc(content))
    def startCDATA(self): self.line('startCDATA')
    def endCDATA(self): self.line('endCDATA')
    def startDTD(self, name, publicId, systemId): self.line('startDTD ' + esc(name))
    def endDTD(self): self.line('endDTD')


parser = xml.sax.make_parser()
recorder = Recorder()
parser.setContentHandler(recorder)
parser.setProperty(property_lexical_handler, recorder)
parser.parse(sys.argv[1])
recorder.flush()
sys.stdout.write(''.join(l + '\n' for l in recorder.out))
