#!/usr/bin/env python3
"""Generates the message tables of the bundle plug-ins and the catalog's key map.

Each bundle's rows, in both locales, are the table file beside its plug-in
(<plugin>/texts/<bundle>.tsv). They are checked against the rules of the
tables and written as one C++ source per plug-in
(<plugin>/<plugin>_tables.inc), which is committed. The administration
library's map of detail codes to catalog keys
(qlcatalogmsgs/texts/QCatalog.keymap.tsv, "CODE<TAB>KEY" a line) is
written as admin/src/catalog_keys.inc, once each key is a row of QCatalog.

    bundles/gentables.py [--check] [--templates] [output ...]

An output is a plug-in's name or catalog_keys (default: all). --check
compares instead of writing and exits 1 when a committed source is out of
date. --templates lists every row that holds conversions, with them.

Table files: one row a line, in table order, "KEY<TAB>FLAGS<TAB>ENGLISH"
and, for a row translated, "<TAB>JAPANESE"; "#" starts a comment line; the
texts take the escapes \\n, \\t, \\\\ and \\". FLAGS is "-" or a comma list:
  same      the Japanese text is the English one;
  repeat    ENGLISH is "@KEY": the row repeats the row KEY in both locales;
  sqlstate  both texts lead with the same SQLSTATE;
  bare, nocolon, nospace
            a status text that leads without its number, with "n " or
            with "n:" instead of its family's "n: " (DTMSG).
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LOCALES = ("en_US", "ja_JP")
FLAGS = {"same", "repeat", "sqlstate", "bare", "nocolon", "nospace"}
REPEAT_MARK = "@"


class TableError(Exception):
    pass


# --- reading the table files --------------------------------------------------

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


def data_lines(path):
    """(where, fields) of each line of a tab-separated file that is no comment."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise TableError(f"cannot read {path}: {e}")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if not line or line.startswith("#"):
            continue
        yield f"{os.path.relpath(path, ROOT)}:{number}", line.split("\t")


class Row:
    def __init__(self, key, flags, english, japanese):
        self.key = key
        self.flags = flags
        self.english = english
        self.japanese = japanese


def read_table(plugin_dir, bundle):
    path = os.path.join(plugin_dir, "texts", f"{bundle}.tsv")
    rows = []
    seen = set()
    for where, fields in data_lines(path):
        if len(fields) not in (3, 4):
            raise TableError(f"{where}: {len(fields)} fields, not 3 or 4")
        key, flag_text = fields[0], fields[1]
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
            raise TableError(f"{where}: bad key {key!r}")
        if key in seen:
            raise TableError(f"{where}: {key} given twice")
        seen.add(key)
        flags = set() if flag_text == "-" else set(flag_text.split(","))
        if flags - FLAGS:
            raise TableError(f"{where}: unknown flags {sorted(flags - FLAGS)}")
        english = unescape_file(fields[2], where)
        japanese = unescape_file(fields[3], where) if len(fields) == 4 else None
        if ("same" in flags or "repeat" in flags) != (japanese is None):
            raise TableError(f"{where}: {key}: a Japanese text exactly when the row is neither same nor repeat")
        rows.append(Row(key, flags, english, japanese))
    if not rows:
        raise TableError(f"{path}: no rows")
    return rows


# --- rules of the texts ------------------------------------------------------

# printf conversions of the C run-time library, and the {n} placeholders
# that the password utility fills in.
CONVERSION_RE = re.compile(r"%%|%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|I64|L|z|j|t)?[diouxXeEfgGcspn]")
PLACEHOLDER_RE = re.compile(r"\{\d+\}")


def conversions(text):
    found = [m.group(0) for m in CONVERSION_RE.finditer(text) if m.group(0) != "%%"]
    stray = CONVERSION_RE.sub("", text)
    # A '%' before a blank is text ("% and _ not supported"), no conversion.
    if re.search(r"%(?! )", stray):
        raise TableError(f"stray '%' in {text!r}")
    return found + PLACEHOLDER_RE.findall(text)


class Bundle:
    """One bundle: its rows in both locales, and the rules they follow."""

    def __init__(self, name, keep_in_ja=None):
        self.name = name
        self.keep_in_ja = keep_in_ja  # callable(english tables) -> [(key, fragment)] a translation keeps
        self.checks = []              # callables(bundle) run on the filled tables
        self.rows = []
        self.keys = []
        self.tables = {}

    def flagged(self, flag):
        return [row.key for row in self.rows if flag in row.flags]

    def fill(self, plugin_dir):
        self.rows = read_table(plugin_dir, self.name)
        self.keys = [row.key for row in self.rows]
        by_key = {row.key: row for row in self.rows}
        en, ja = {}, {}
        for row in self.rows:
            if "repeat" in row.flags:
                source = row.english[len(REPEAT_MARK):] if row.english.startswith(REPEAT_MARK) else None
                if source not in by_key or "repeat" in by_key[source].flags:
                    raise TableError(f"{self.name}: {row.key} repeats {source}, which is no row of its own")
                continue
            en[row.key] = row.english
            if "same" in row.flags:
                ja[row.key] = row.english
            else:
                if row.japanese == row.english:
                    raise TableError(f"{self.name}: {row.key} is not translated")
                ja[row.key] = row.japanese
        for row in self.rows:
            if "repeat" in row.flags:
                source = row.english[len(REPEAT_MARK):]
                en[row.key], ja[row.key] = en[source], ja[source]
        for key in self.keys:
            for table in (en, ja):
                if not table[key]:
                    raise TableError(f"{self.name}: {key} has an empty text")
            if conversions(en[key]) != conversions(ja[key]):
                raise TableError(f"{self.name}: {key} conversions differ: "
                                 f"{conversions(en[key])} vs {conversions(ja[key])}")
        for key, fragment in (self.keep_in_ja(en) if self.keep_in_ja else ()):
            if fragment not in ja[key]:
                raise TableError(f"{self.name}: the ja_JP {key} lacks {fragment!r}")
        self.tables = {"en_US": en, "ja_JP": ja}
        for check in self.checks:
            check(self)


class StatusRule:
    """The leading code of a status text: "n: ", "n:", "n " or none."""

    def __init__(self, lead):
        self.lead = lead  # the exact prefix, or "" for a text without the number

    def check(self, key, text, locale):
        if self.lead:
            if not text.startswith(self.lead) or len(text) == len(self.lead):
                raise TableError(f"{key} ({locale}): the text must start with {self.lead!r}: {text!r}")
            rest = text[len(self.lead):]
            # "n:" without the space, "n " without the colon: nothing of
            # the other form may follow.
            if rest[0] in " :":
                raise TableError(f"{key} ({locale}): {self.lead!r} is followed by {rest[0]!r}")
        elif re.match(r"-?\d+[: ]", text):
            raise TableError(f"{key} ({locale}): the text must not start with its number: {text!r}")


# --- the plug-ins ------------------------------------------------------------

def keep_usage_commands(en):
    # The translation of the usage text keeps the command lines.
    return [("STR_USAGE", line) for line in en["STR_USAGE"].split("\n") if line.startswith("dtnetpass")]


def qlclientmsgs():
    return [Bundle("ClientResourceBundle"), Bundle("ZoDuvOzir", keep_usage_commands)]


def catalogue_names():
    """{text id: display name} of the settings catalogue's records (admin/settings.tsv)."""
    sys.path.insert(0, os.path.join(ROOT, "admin"))
    try:
        import gensettings
    finally:
        sys.path.pop(0)
    try:
        rows = gensettings.read_source()[4]
    except gensettings.TableError as e:
        raise TableError(f"the settings catalogue: {e}")
    names = {}
    for row in rows:
        text_id, name = row["Text"], row["Display name (p)"]
        if text_id == 0:
            continue
        if text_id in names and names[text_id] != name:
            raise TableError(f"text id {text_id}: two records name it {names[text_id]!r} and {name!r}")
        names[text_id] = name
    return names


def qladminmsgs():
    bundle = Bundle("UPIResourceBundle")

    def settings_rules(b):
        def family(prefix):
            return [k for k in b.keys if re.fullmatch(prefix + r"\d+", k)]
        help_keys, name_keys = family("QX_UPI_"), family("UPI_STR_")
        category_keys, word_keys = family("UPI_CATEGORYINFO_"), family(r"UPI_DISPINFO_[A-Z_]+_")
        if len(help_keys + name_keys + category_keys + word_keys) != len(b.keys):
            raise TableError("UPIResourceBundle: a row of no family")
        if [k.rsplit("_", 1)[1] for k in help_keys] != [k.rsplit("_", 1)[1] for k in name_keys]:
            raise TableError("UPIResourceBundle: the help texts and the setting names differ in their text ids")
        for key in word_keys:
            # The words sit at the odd positions of (value, word) pairs.
            if int(key.rsplit("_", 1)[1]) % 2 != 1:
                raise TableError(f"{key}: a word's position is odd")
        # The setting names are the display names of the catalogue's records.
        for text_id, name in catalogue_names().items():
            key = f"UPI_STR_{text_id}"
            if key not in name_keys:
                raise TableError(f"the catalogue's text id {text_id} has no row")
            if b.tables["en_US"][key] != name:
                raise TableError(f"{key}: {b.tables['en_US'][key]!r} here, {name!r} in the catalogue")
        for locale in LOCALES:
            table = b.tables[locale]
            for key in help_keys:
                # One or more sentences.
                if not re.search(r"[.)\u3002]$", table[key]):
                    raise TableError(f"{key} ({locale}): a help text ends a sentence: {table[key]!r}")
            for key in name_keys + category_keys + word_keys:
                if "\n" in table[key] or table[key].endswith((".", "\u3002")):
                    raise TableError(f"{key} ({locale}): a title is one line without a full stop")
        for key in help_keys:
            advanced = b.tables["en_US"][key].startswith("Advanced: ")
            if advanced != b.tables["ja_JP"][key].startswith("\u8a73\u7d30: "):
                raise TableError(f"{key}: an advanced setting's help starts 'Advanced: ' in both locales")

    bundle.checks.append(settings_rules)
    return [bundle]


MONTHS = ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC")


def qlmessages():
    bundle = Bundle("DTMSG")

    def status_rules(b):
        # The leading code of each status text, by its family's rule or
        # the row's flag.
        for row in b.rows:
            m = re.fullmatch(r"QX_MSG_(N?)(\d+)", row.key)
            if m:
                number = ("-" if m.group(1) else "") + m.group(2)
                forms = {"bare": "", "nocolon": f"{number} ", "nospace": f"{number}:"}
                chosen = [forms[f] for f in row.flags if f in forms]
                if len(chosen) > 1:
                    raise TableError(f"{row.key}: two leads")
                rule = StatusRule(chosen[0] if chosen else f"{number}: ")
            elif row.key.startswith("QX_MSG_D_E_"):
                rule = StatusRule("")
            else:
                continue
            for locale in LOCALES:
                rule.check(row.key, b.tables[locale][row.key], locale)
        months = [k for k in b.keys if k[len("QX_MSG_"):] in MONTHS]
        if [b.tables["en_US"][k] for k in months] != list(MONTHS):
            raise TableError("the month rows are not JAN to DEC")

    bundle.checks.append(status_rules)
    return [bundle]


# Two-character classes of the SQLSTATEs that lead the catalog's SQL texts.
SQLSTATE_CLASSES = ("00", "01", "07", "08", "21", "22", "23", "24", "25", "28", "34", "37", "3C", "40",
                    "42", "70", "IM", "S0", "S1")
SQLSTATE_RE = re.compile(r"[0-9A-Z]{5}")


def sqlstate_of(key, text, locale):
    if not SQLSTATE_RE.match(text) or text[:2] not in SQLSTATE_CLASSES:
        raise TableError(f"{key} ({locale}): the text must start with a SQLSTATE of a known class: {text!r}")
    return text[:5]


def qlcatalogmsgs():
    bundle = Bundle("QCatalog")

    def sqlstates(b):
        with_state = b.flagged("sqlstate")
        if [k for k in b.keys if k.startswith("_ERR_") and k not in with_state]:
            raise TableError("QCatalog: every SQL error leads with a SQLSTATE")
        for key in with_state:
            lead = sqlstate_of(key, b.tables["en_US"][key], "en_US")
            if sqlstate_of(key, b.tables["ja_JP"][key], "ja_JP") != lead:
                raise TableError(f"{key}: the Japanese text leads with another SQLSTATE")

    bundle.checks.append(sqlstates)
    return [bundle]


PLUGINS = {"qladminmsgs": qladminmsgs, "qlcatalogmsgs": qlcatalogmsgs, "qlclientmsgs": qlclientmsgs,
           "qlmessages": qlmessages}
KEYMAP_SOURCE = os.path.join(HERE, "qlcatalogmsgs", "texts", "QCatalog.keymap.tsv")
KEYMAP_OUT = os.path.join(ROOT, "admin", "src", "catalog_keys.inc")


def catalog_keys():
    """The detail codes and their keys, ascending, each key a row of QCatalog."""
    catalog = qlcatalogmsgs()[0]
    catalog.fill(os.path.join(HERE, "qlcatalogmsgs"))
    rows = set(catalog.keys)
    pairs = []
    for where, fields in data_lines(KEYMAP_SOURCE):
        if len(fields) != 2 or not fields[0].isdigit():
            raise TableError(f"{where}: not CODE<TAB>KEY")
        code, key = int(fields[0]), fields[1]
        if key not in rows:
            raise TableError(f"{where}: {key} is no row of QCatalog")
        if pairs and code <= pairs[-1][0]:
            raise TableError(f"{where}: the codes do not ascend")
        pairs.append((code, key))
    if len({k for _, k in pairs}) != len(pairs):
        raise TableError("the key map names a key twice")
    return pairs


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
        f"// Message tables of {plugin}: generated by bundles/gentables.py from",
        f"// bundles/{plugin}/texts; regenerate, do not edit.",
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


def render_keys(pairs):
    lines = ["// Generated by bundles/gentables.py from bundles/qlcatalogmsgs/texts/QCatalog.keymap.tsv:",
             "// do not edit. The catalog bundle's message key of each mapped detail code, by code."]
    lines += [f'{{{code}, u"{key}"}},' for code, key in pairs]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--templates", action="store_true")
    parser.add_argument("outputs", nargs="*")
    args = parser.parse_args()
    stale = False
    for output in args.outputs or sorted(PLUGINS) + ["catalog_keys"]:
        try:
            if output == "catalog_keys":
                text, path = render_keys(catalog_keys()), KEYMAP_OUT
            elif output in PLUGINS:
                plugin_dir = os.path.join(HERE, output)
                bundles = PLUGINS[output]()
                for bundle in bundles:
                    bundle.fill(plugin_dir)
                if args.templates:
                    for bundle in bundles:
                        for key in bundle.keys:
                            found = conversions(bundle.tables["en_US"][key])
                            if found:
                                print(f"{bundle.name}\t{key}\t{' '.join(found)}")
                text, path = render(output, bundles), os.path.join(plugin_dir, f"{output}_tables.inc")
            else:
                print(f"gentables: unknown output {output}", file=sys.stderr)
                return 2
        except TableError as e:
            print(f"gentables: {output}: {e}", file=sys.stderr)
            return 1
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
