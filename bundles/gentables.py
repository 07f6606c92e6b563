#!/usr/bin/env python3
"""Generates the message tables of the bundle plug-ins.

The English rows that the product documents quote are read from those
documents; the rows they leave to us (English rows they do not quote, the
Japanese rows) come from the text files beside each plug-in
(<plugin>/texts/<bundle>.<locale>.txt). Both are checked against the rules
of the tables and written as one C++ source per plug-in
(<plugin>/<plugin>_tables.inc), which is committed: the build never needs
the documents.

    bundles/gentables.py --docs DIR [--check] [plugin ...]

DIR holds the documents as Markdown files (default: $QX_DOCS_DIR); a
section is found by what it says, not by its heading. --check
compares instead of writing and exits 1 when a committed source is out of
date.

Text files: one row per line, "KEY<TAB>TEXT"; "#" starts a comment line;
TEXT takes the escapes \\n, \\t, \\\\ and \\".
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LOCALES = ("en_US", "ja_JP")


class TableError(Exception):
    pass


# --- reading the documents -------------------------------------------------

def read_docs(docs):
    texts = []
    try:
        names = sorted(n for n in os.listdir(docs) if n.endswith(".md"))
    except OSError as e:
        raise TableError(f"cannot read {docs}: {e}")
    for name in names:
        with open(os.path.join(docs, name), encoding="utf-8") as f:
            texts.append(f.read())
    if not texts:
        raise TableError(f"no documents in {docs}")
    return texts


def sections_with(texts, marker):
    """Every section (from a "# " heading to the next) whose text holds `marker`."""
    found = []
    for text in texts:
        for part in re.split(r"^(?=# )", text, flags=re.M):
            if marker in part:
                found.append(part)
    return found


def section_with(texts, marker):
    found = sections_with(texts, marker)
    if len(found) != 1:
        raise TableError(f"{len(found)} sections hold '{marker}', not one")
    return found[0]


def unescape_doc(text):
    """Texts in the documents write a line break as \\n."""
    return text.replace("\\n", "\n")


def quoted_rows(text, key_pattern):
    """Rows '| key | "text" | ...' of the tables in `text`: {key: text} in order."""
    rows = {}
    row_re = re.compile(r'^\|\s*`?(' + key_pattern + r')`?\s*\|\s*"(.*)"\s*\|(.*)$')
    for line in text.splitlines():
        m = row_re.match(line)
        if not m:
            continue
        key, value = m.group(1), unescape_doc(m.group(2))
        if key in rows and rows[key] != value:
            raise TableError(f"{key} is quoted twice with different texts")
        rows[key] = value
    return rows


# --- rules of the texts ------------------------------------------------------

# printf conversions of the C run-time library, and the {n} placeholders
# that the password utility fills in.
CONVERSION_RE = re.compile(r"%%|%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|I64|L|z|j|t)?[diouxXeEfgGcspn]")
PLACEHOLDER_RE = re.compile(r"\{\d+\}")


def conversions(text):
    found = [m.group(0) for m in CONVERSION_RE.finditer(text) if m.group(0) != "%%"]
    stray = CONVERSION_RE.sub("", text)
    if "%" in stray:
        raise TableError(f"stray '%' in {text!r}")
    return found + PLACEHOLDER_RE.findall(text)


class Bundle:
    """One bundle: its rows in both locales, and the rules they follow."""

    def __init__(self, name, keys, english, same_text=(), count=None, keep_in_ja=()):
        self.name = name
        self.keys = keys              # row order
        self.english = english        # {key: text} quoted by the documents
        self.same_text = set(same_text)  # rows whose text is the same in both locales
        self.count = count
        self.keep_in_ja = keep_in_ja  # (key, fragment): fragments a translation keeps
        self.tables = {}

    def fill(self, plugin_dir):
        if self.count is not None and len(self.keys) != self.count:
            raise TableError(f"{self.name}: {len(self.keys)} rows, expected {self.count}")
        if len(set(self.keys)) != len(self.keys):
            raise TableError(f"{self.name}: duplicate keys")
        unknown = set(self.english) - set(self.keys)
        if unknown:
            raise TableError(f"{self.name}: quoted keys not in the row list: {sorted(unknown)}")
        own_en = read_texts(plugin_dir, self.name, "en_US")
        own_ja = read_texts(plugin_dir, self.name, "ja_JP")
        en = {}
        for key in self.keys:
            if key in self.english and key in own_en:
                raise TableError(f"{self.name}: {key} is quoted; it must not be written in the en_US file")
            if key not in self.english and key not in own_en:
                raise TableError(f"{self.name}: {key} has no English text")
            en[key] = self.english.get(key, own_en.get(key))
        extra = (set(own_en) | set(own_ja)) - set(self.keys)
        if extra:
            raise TableError(f"{self.name}: rows not in the row list: {sorted(extra)}")
        ja = {}
        for key in self.keys:
            if key in self.same_text:
                if key in own_ja:
                    raise TableError(f"{self.name}: {key} keeps its English text; remove it from the ja_JP file")
                ja[key] = en[key]
            elif key not in own_ja:
                raise TableError(f"{self.name}: {key} has no Japanese text")
            else:
                ja[key] = own_ja[key]
                if ja[key] == en[key]:
                    raise TableError(f"{self.name}: {key} is not translated")
        for key in self.keys:
            for table in (en, ja):
                if not table[key]:
                    raise TableError(f"{self.name}: {key} has an empty text")
            if conversions(en[key]) != conversions(ja[key]):
                raise TableError(f"{self.name}: {key} conversions differ: "
                                 f"{conversions(en[key])} vs {conversions(ja[key])}")
        for key, fragment in self.keep_in_ja:
            if fragment not in ja[key]:
                raise TableError(f"{self.name}: the ja_JP {key} lacks {fragment!r}")
        self.tables = {"en_US": en, "ja_JP": ja}


def read_texts(plugin_dir, bundle, locale):
    path = os.path.join(plugin_dir, "texts", f"{bundle}.{locale}.txt")
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if "\t" not in line:
                raise TableError(f"{path}:{number}: no tab between key and text")
            key, text = line.split("\t", 1)
            if key in rows:
                raise TableError(f"{path}:{number}: {key} given twice")
            rows[key] = unescape_file(text, f"{path}:{number}")
    return rows


def unescape_file(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in 'nt\\"':
                raise TableError(f"{where}: bad escape")
            out.append({"n": "\n", "t": "\t", "\\": "\\", '"': '"'}[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


# --- the plug-ins ------------------------------------------------------------

def qlclientmsgs(docs):
    texts = read_docs(docs)
    part = section_with(texts, '"ZoDuvOzir": ')

    # ClientResourceBundle: the row numbers, the quoted English texts, and
    # every text that the client components rely on.
    m = re.search(r"The numbers, in the order of the rows of the table:\s*\n\s*\n?(.+)", part)
    if not m:
        raise TableError("no row list of ClientResourceBundle")
    numbers = [n.strip() for n in m.group(1).strip().rstrip(".").split(",")]
    if not all(re.fullmatch(r"[1-9]\d*", n) for n in numbers):
        raise TableError(f"bad row numbers: {numbers}")
    keys = ["QX_CLIENT_" + n for n in numbers]
    english = quoted_rows(part, r"QX_CLIENT_\d+")
    services = sections_with(texts, "`ClientResourceBundle` keys that the router uses")
    if not services:
        raise TableError("no list of the keys the router uses")
    for section in services:
        for number, text in quoted_rows(section, r"\d+").items():
            key = "QX_CLIENT_" + number
            if key in english and english[key] != text:
                raise TableError(f"{key}: the two quotes differ: {english[key]!r} vs {text!r}")
            english[key] = text
    m = re.search(r"except that rows ([\d ,toand]+?) carry the same text", part)
    if not m:
        raise TableError("no list of rows with the same text")
    same = set()
    for item in re.split(r",\s*|\s+and\s+", m.group(1)):
        bounds = item.split(" to ")
        if len(bounds) == 2:
            lo, hi = int(bounds[0]), int(bounds[1])
            same.update(f"QX_CLIENT_{n}" for n in numbers if lo <= int(n) <= hi)
        else:
            same.add(f"QX_CLIENT_{int(item)}")
    missing = same - set(keys)
    if missing:
        raise TableError(f"same-text rows not in the table: {sorted(missing)}")
    m = re.search(r'"ClientResourceBundle": (\d+) rows', part)
    client = Bundle("ClientResourceBundle", keys, english, same, int(m.group(1)) if m else None)

    # ZoDuvOzir: the quoted rows, the usage text written out below its table.
    zo = quoted_rows(part, r"STR_[A-Z_]+")
    zo_keys = re.findall(r"^\|\s*`(STR_[A-Z_]+)`\s*\|", part, re.M)
    m = re.search(r"The text of `STR_USAGE`.*?\((\d+) characters.*?\n\s*\n(\".*\")\s*\n", part, re.S)
    if not m:
        raise TableError("no usage text")
    usage = unescape_doc(m.group(2)[1:-1])
    if len(usage) != int(m.group(1)):
        raise TableError(f"usage text: {len(usage)} characters, the text says {m.group(1)}")
    zo["STR_USAGE"] = usage
    m = re.search(r'"ZoDuvOzir": (\d+) rows', part)
    # The translation of the usage text keeps the command lines.
    keep = [("STR_USAGE", line) for line in usage.split("\n") if line.startswith("dtnetpass")]
    zoduvozir = Bundle("ZoDuvOzir", zo_keys, zo, (), int(m.group(1)) if m else None, keep)
    return [client, zoduvozir]


PLUGINS = {"qlclientmsgs": qlclientmsgs}


# --- writing -----------------------------------------------------------------

def literal(text):
    out = ['u"']
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\x{ord(c):02X}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def render(plugin, bundles):
    lines = [
        f"// Message tables of {plugin}: generated by bundles/gentables.py from the",
        f"// quoted rows and bundles/{plugin}/texts; regenerate, do not edit.",
        "// One row per message: key and text; a row with a null key ends a table.",
        "",
    ]
    for bundle in bundles:
        for locale in LOCALES:
            table = bundle.tables[locale]
            lines.append(f"constinit const qlbundles::MessageRow k{bundle.name}_{locale}[] = {{")
            for key in bundle.keys:
                lines.append(f"    {{QX_STR_LIT({literal(key)}), QX_STR_LIT({literal(table[key])})}},")
            lines.append("    qlbundles::kEndOfTable,")
            lines.append("};")
            lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--docs", default=os.environ.get("QX_DOCS_DIR"))
    parser.add_argument("--check", action="store_true")
    parser.add_argument("plugins", nargs="*")
    args = parser.parse_args()
    if not args.docs:
        parser.error("name the folder of the documents with --docs or QX_DOCS_DIR")
    stale = False
    for plugin in args.plugins or sorted(PLUGINS):
        if plugin not in PLUGINS:
            print(f"gentables: unknown plug-in {plugin}", file=sys.stderr)
            return 2
        plugin_dir = os.path.join(HERE, plugin)
        try:
            bundles = PLUGINS[plugin](args.docs)
            for bundle in bundles:
                bundle.fill(plugin_dir)
        except TableError as e:
            print(f"gentables: {plugin}: {e}", file=sys.stderr)
            return 1
        text = render(plugin, bundles)
        path = os.path.join(plugin_dir, f"{plugin}_tables.inc")
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if args.check:
            if old != text:
                print(f"gentables: {path} is out of date", file=sys.stderr)
                stale = True
        elif old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            print(f"gentables: wrote {path}")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
