#!/usr/bin/env python3
"""Generates the settings catalogue of the administration library.

The catalogue's records, the categories, the units lists, the selection
lists and the file-version lists by engine version are read from the
product documents and written as one C++ source (admin/src/settings_table.inc),
which is committed: the build never needs the documents.

    admin/gensettings.py --docs DIR [--check]

DIR holds the documents as Markdown files (default: $QX_DOCS_DIR); the
section is found by what it says, not by its heading. --check compares
instead of writing and exits 1 when the committed source is out of date.
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The documents are read as the bundle tables' generator reads them.
sys.path.insert(0, os.path.join(HERE, "..", "bundles"))
from gentables import TableError, read_docs, section_with  # noqa: E402
OUT = os.path.join(HERE, "src", "settings_table.inc")
RECORDS = 148
CATEGORIES = 14

# The bundle key prefix of each list whose texts are placeholders.
KEY_PREFIX = {
    "bytes": "UPI_DISPINFO_BYTE_",
    "sec": "UPI_DISPINFO_SEC_",
    "msec": "UPI_DISPINFO_MILLISEC_",
    "msec/sec": "UPI_DISPINFO_MILLISEC_SEC_",
    "T": "UPI_DISPINFO_TARGET_ENG_",
    "S": "UPI_DISPINFO_SYSTEM_DATA_",
    "W": "UPI_DISPINFO_WIRE_ENCRYPTION_DATA_",
    "L": "UPI_DISPINFO_WIRE_ENCRYPTION_LEVEL_DATA_",
    "R": "UPI_DISPINFO_RUNTIME_SERVER_SUPPORT_NW_",
    "A": "UPI_DISPINFO_UNIX_AUTHENTICATE_",
}


def line_starting(part, start):
    for line in part.splitlines():
        if line.startswith(start):
            return line
    raise TableError(f"no line starting {start!r}")


PAIR_RE = re.compile(r'"([^"]*)" "([^"]*)"( \(p\))?')


def categories(part):
    line = line_starting(part, "*Categories*")
    names = re.findall(r'(\d+) "([^"]+)"', line)
    if [int(n) for n, _ in names] != list(range(1, CATEGORIES + 1)):
        raise TableError("the categories are not numbered 1 to 14")
    if "names all placeholders" not in line:
        raise TableError("the category names are not said to be placeholders")
    return [name for _, name in names]


def units(part):
    line = line_starting(part, "*Units lists*")
    body = line.split(":", 1)[1].strip().rstrip(".")
    lists = {}
    for segment in body.split("; "):
        m = re.match(r"\s*([\w/]+) (\(.*\))$", segment)
        if not m:
            raise TableError(f"units list not understood: {segment!r}")
        pairs = re.findall(r'\("([^"]*)", "([^"]*)"( \(p\))?\)', m.group(2))
        if not pairs:
            raise TableError(f"units list {m.group(1)} has no pairs")
        lists[m.group(1)] = [(v, t, bool(p)) for v, t, p in pairs]
    return lists


def selections(part):
    start = part.index("*Selection lists*")
    lists = {}
    for line in part[start:].splitlines()[1:]:
        if line.startswith("*"):
            break
        m = re.match(r"^\|\s*([A-Z]\d?)\s*\|(.*)\|\s*$", line)
        if not m:
            continue
        pairs = [(v, t, bool(p)) for v, t, p in PAIR_RE.findall(m.group(2))]
        count = re.search(r"(\d+) record-level operations", m.group(2))
        if count and int(count.group(1)) != len(pairs):
            raise TableError(f"list {m.group(1)}: {len(pairs)} items, the text says {count.group(1)}")
        lists[m.group(1)] = pairs
    if not lists:
        raise TableError("no selection lists")
    return lists


def file_versions(part):
    line = line_starting(part, "The file-version replacements:")
    found = []
    for condition, items in re.findall(r"for (engines below version 8|version 8|version 9 with minor below 40) ([^;]*)", line):
        found.append((condition, [(v, t, False) for v, t, _ in PAIR_RE.findall(items)]))
    if [c for c, _ in found] != ["engines below version 8", "version 8", "version 9 with minor below 40"]:
        raise TableError("the file-version replacements are not the three expected")
    return [items for _, items in found]


def catalogue(part):
    header = re.search(r"^\|\s*Id\s*\|(.*)$", part, re.M)
    if not header:
        raise TableError("no header row of the catalogue")
    columns = ["Id"] + [c.strip() for c in header.group(1).strip().strip("|").split("|")]
    want = ["Id", "Display name (p)", "Type", "Cat", "Comp", "Option", "Kind", "Rem", "Text", "Units", "Lists"]
    if columns != want:
        raise TableError(f"catalogue columns {columns}")
    rows = []
    for line in part[header.end():].splitlines():
        if not re.match(r"^\|\s*\d+\s*\|", line):
            if rows and not line.startswith("|"):
                break
            continue
        cells = [c.strip() for c in line.strip()[1:-1].split("|")]
        if len(cells) != len(want):
            raise TableError(f"catalogue row not understood: {line!r}")
        row = dict(zip(want, cells))
        for key in ("Id", "Type", "Cat", "Comp", "Option", "Kind", "Rem", "Text"):
            row[key] = int(row[key])
        rows.append(row)
    m = re.search(r"\*The catalogue\* \((\d+) records", part)
    if not m or int(m.group(1)) != len(rows) or len(rows) != RECORDS:
        raise TableError(f"the catalogue: {len(rows)} records read")
    if len({r["Id"] for r in rows}) != len(rows):
        raise TableError("two records share a setting number")
    return rows


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif " " <= ch <= "~":
            out.append(ch)
        else:
            raise TableError(f"text {text!r} is not plain ASCII")
    return '"' + "".join(out) + '"'


def list_ident(name):
    return "k" + {"msec/sec": "MsecSec"}.get(name, name[0].upper() + name[1:]) + "List"


def render(cats, unit_lists, sel_lists, versions, rows):
    out = ["// Generated by admin/gensettings.py from the product documents: do not edit.",
           "// Included once, by settings_catalogue.cpp, inside namespace qla::settings.", ""]

    def emit_list(ident, items, prefix):
        out.append(f"constexpr ListItem {ident}[] = {{")
        for position, (value, text, placeholder) in enumerate(items):
            # The key counts over the flat (value, text) sequence: texts are odd.
            key = c_string(f"{prefix}{2 * position + 1}") if placeholder else "nullptr"
            shown = ("@@" + text) if placeholder else text
            out.append(f"    {{{c_string(value)}, {c_string(shown)}, {key}}},")
        out.append("};")

    for name, items in unit_lists.items():
        if any(p for _, _, p in items) and name not in KEY_PREFIX:
            raise TableError(f"units list {name} has placeholders but no key prefix")
        emit_list(list_ident(name), items, KEY_PREFIX.get(name, ""))
    for name, items in sel_lists.items():
        if any(p for _, _, p in items) and name not in KEY_PREFIX:
            raise TableError(f"selection list {name} has placeholders but no key prefix")
        emit_list(list_ident(name), items, KEY_PREFIX.get(name, ""))
    for index, items in enumerate(versions):
        emit_list(f"kFileVersions{index}", items, "")
    out.append("")
    out.append("constexpr ListRef kUnitLists[] = {")
    for name, items in unit_lists.items():
        out.append(f"    {{{c_string(name)}, {list_ident(name)}, {len(items)}}},")
    out.append("};")
    out.append("constexpr ListRef kSelectionLists[] = {")
    for name, items in sel_lists.items():
        out.append(f"    {{{c_string(name)}, {list_ident(name)}, {len(items)}}},")
    out.append("};")
    out.append("// The file-version list by engine: below 8, 8, 9 with minor below 40.")
    out.append("constexpr ListRef kFileVersionLists[] = {")
    for index, items in enumerate(versions):
        out.append(f"    {{\"F{index}\", kFileVersions{index}, {len(items)}}},")
    out.append("};")
    out.append("")
    out.append("constexpr const char* kCategoryNames[] = {")
    for name in cats:
        out.append(f"    {c_string('@@' + name)},")
    out.append("};")
    out.append("")

    def ref(name, table):
        if not name:
            return "nullptr"
        if name not in table:
            raise TableError(f"a record names the unknown list {name!r}")
        return f"&{'kUnitLists' if table is unit_lists else 'kSelectionLists'}[{list(table).index(name)}]"

    out.append("// id, type, display name, remote, category, text id, component, option,")
    out.append("// value kind, units, selection list, NetWare selection list")
    out.append("constexpr SettingRow kSettingRows[] = {")
    for r in rows:
        if not 1 <= r["Cat"] <= CATEGORIES:
            raise TableError(f"setting {r['Id']}: category {r['Cat']}")
        lists = r["Lists"].split("/") if r["Lists"] else []
        first = lists[0] if lists else ""
        netware = lists[1] if len(lists) > 1 else first
        out.append(f"    {{{r['Id']}, {r['Type']}, {c_string('@@' + r['Display name (p)'])}, {r['Rem']}, {r['Cat']}, "
                   f"{r['Text']}, {r['Comp']}, {r['Option']}, {r['Kind']}, {ref(r['Units'], unit_lists)}, "
                   f"{ref(first, sel_lists)}, {ref(netware, sel_lists)}}},")
    out.append("};")
    out.append("")
    return "\n".join(out)


def generate(docs):
    texts = read_docs(docs)
    part = section_with(texts, "*The catalogue* (")
    return render(categories(part), units(part), selections(part), file_versions(part), catalogue(part))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--docs", default=os.environ.get("QX_DOCS_DIR"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if not args.docs:
        parser.error("name the folder of the documents with --docs or QX_DOCS_DIR")
    try:
        text = generate(args.docs)
    except TableError as e:
        print(f"gensettings: {e}", file=sys.stderr)
        return 1
    old = open(OUT, encoding="utf-8").read() if os.path.exists(OUT) else None
    if args.check:
        if old != text:
            print(f"gensettings: {OUT} is out of date", file=sys.stderr)
            return 1
        return 0
    if old != text:
        with open(OUT, "w", encoding="utf-8") as f:
            f.write(text)
        print(f"gensettings: wrote {OUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
