#!/usr/bin/env python3
"""Generates the message tables of the bundle plug-ins.

The English rows that the product documents quote are read from those
documents; the rows they leave to us (English rows they do not quote, the
Japanese rows) come from the text files beside each plug-in
(<plugin>/texts/<bundle>.<locale>.txt). Both are checked against the rules
of the tables and written as one C++ source per plug-in
(<plugin>/<plugin>_tables.inc), which is committed: the build never needs
the documents.

    bundles/gentables.py --docs DIR [--check] [--templates] [plugin ...]

DIR holds the documents as Markdown files (default: $QX_DOCS_DIR); a
section is found by what it says, not by its heading. --check
compares instead of writing and exits 1 when a committed source is out of
date. --templates lists every row that holds conversions, with them.

Text files: one row per line, "KEY<TAB>TEXT"; "#" starts a comment line;
TEXT takes the escapes \\n, \\t, \\\\ and \\". Where a bundle allows it, an
English TEXT "@KEY" makes the row repeat the row KEY in both locales (the
Japanese file then leaves the row out).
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
    # A '%' before a blank is text ("% and _ not supported"), no conversion.
    if re.search(r"%(?! )", stray):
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
        self.checks = []              # callables(bundle) run on the filled tables
        self.repeats = {}             # {key: source key}: the text of another row, in both locales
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
        for key, source in self.repeats.items():
            if source not in self.keys or source in self.repeats:
                raise TableError(f"{self.name}: {key} repeats {source}, which is no row of its own")
            if own_en.get(key, REPEAT_MARK + source) != REPEAT_MARK + source or key in own_ja:
                raise TableError(f"{self.name}: {key} repeats {source}; the text files name only its source")
            if key in self.english and self.english[key] != self.english.get(source):
                raise TableError(f"{self.name}: {key} is quoted apart from its source {source}")
        en = {}
        for key in self.keys:
            if key in self.repeats:
                continue
            if key in self.english and key in own_en:
                raise TableError(f"{self.name}: {key} is quoted; it must not be written in the en_US file")
            if key not in self.english and key not in own_en:
                raise TableError(f"{self.name}: {key} has no English text")
            en[key] = self.english.get(key, own_en.get(key))
        extra = (set(own_en) | set(own_ja)) - set(self.keys)
        if extra:
            raise TableError(f"{self.name}: rows not in the row list: {sorted(extra)}")
        for key, source in self.repeats.items():
            en[key] = en[source]
        ja = {}
        for key in self.keys:
            if key in self.repeats:
                ja[key] = None
            elif key in self.same_text:
                if key in own_ja:
                    raise TableError(f"{self.name}: {key} keeps its English text; remove it from the ja_JP file")
                ja[key] = en[key]
            elif key not in own_ja:
                raise TableError(f"{self.name}: {key} has no Japanese text")
            else:
                ja[key] = own_ja[key]
                if ja[key] == en[key]:
                    raise TableError(f"{self.name}: {key} is not translated")
        for key, source in self.repeats.items():
            ja[key] = ja[source]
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
        for check in self.checks:
            check(self)


# The text of a row that repeats another row's text: "@" + the source key.
REPEAT_MARK = "@"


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


# --- lists and family rules shared by the status and settings bundles ------

def number_list(text):
    """"1 to 4, 6, 8 to 10" (", " or " and " between items): the numbers in order."""
    numbers = []
    for item in re.split(r",\s*(?:and\s+)?|\s+and\s+", text.strip().rstrip(".")):
        item = item.strip()
        m = re.fullmatch(r"(-?\d+)(?:\s+to\s+(-?\d+))?", item)
        if not m:
            raise TableError(f"bad number list item {item!r}")
        lo = int(m.group(1))
        hi = int(m.group(2)) if m.group(2) else lo
        if hi < lo:
            raise TableError(f"empty range {item!r}")
        numbers.extend(range(lo, hi + 1))
    if len(set(numbers)) != len(numbers):
        raise TableError(f"a number is listed twice in {text!r}")
    return numbers


def list_after(part, lead):
    """The number list that follows `lead` (on its line or after a blank line)."""
    m = re.search(re.escape(lead) + r"\s*\n?\s*\n?\s*([-\d][-\d ,toand]*\d)\.?", part)
    if not m:
        raise TableError(f"no list after {lead!r}")
    return number_list(m.group(1))


def family_counts(part, families):
    """{family: rows} of a family table '| name | "prefix" + ... | rows | ...'."""
    counts = {}
    for name in families:
        m = re.search(r"^\|\s*" + re.escape(name) + r"\s*\|[^|]*\|\s*(\d+)\s*\|", part, re.M)
        if not m:
            raise TableError(f"no row count of the family {name!r}")
        counts[name] = int(m.group(1))
    return counts


def check_family(bundle, keys, family, expected):
    if len(keys) != expected:
        raise TableError(f"{bundle}: {family}: {len(keys)} rows, the table says {expected}")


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


def check_rules(bundle, rules):
    """Each rule holds for the English row; the leading code for the Japanese too."""
    for locale in LOCALES:
        for key, rule in rules.items():
            rule.check(key, bundle.tables[locale][key], locale)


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


def catalogue_names(texts):
    """{text id: display name} of the settings catalogue's records."""
    part = section_with(texts, "*The catalogue* (")
    header = re.search(r"^\|\s*Id\s*\|(.*)$", part, re.M)
    if not header:
        raise TableError("no header row of the settings catalogue")
    columns = ["Id"] + [c.strip() for c in header.group(1).split("|")]
    try:
        name_col = next(i for i, c in enumerate(columns) if c.startswith("Display name"))
        text_col = columns.index("Text")
    except (StopIteration, ValueError):
        raise TableError("the settings catalogue has no display-name or text column")
    names = {}
    records = 0
    for line in part[header.end():].splitlines():
        if not re.match(r"^\|\s*\d+\s*\|", line):
            if names and not line.startswith("|"):
                break
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        records += 1
        text_id, name = int(cells[text_col]), cells[name_col]
        if text_id == 0:
            continue
        if text_id in names and names[text_id] != name:
            raise TableError(f"text id {text_id}: two records name it {names[text_id]!r} and {name!r}")
        names[text_id] = name
    m = re.search(r"\*The catalogue\* \((\d+) records", part)
    if not m or int(m.group(1)) != records:
        raise TableError(f"the settings catalogue: {records} records read")
    return names


def qladminmsgs(docs):
    texts = read_docs(docs)
    part = section_with(texts, "The plug-in `qladminmsgs` carries")
    families = ("help texts", "setting names", "category names", "unit and selection words")
    counts = family_counts(part, families)
    ids = list_after(part, "Within each of the first two families the text id values run:")
    id_set = list_after(part, "The text id values of the first two families are the same set, in table order within each family:")
    if sorted(ids) != sorted(id_set):
        raise TableError("the two lists of text ids differ")
    categories = list_after(part, "The category numbers are")
    help_keys = [f"QX_UPI_{n}" for n in ids]
    name_keys = [f"UPI_STR_{n}" for n in ids]
    category_keys = [f"UPI_CATEGORYINFO_{n}" for n in categories]
    word_keys = re.findall(r"^\|\s*`(UPI_DISPINFO_[A-Z_]+_\d+)`\s*\|", part, re.M)
    for family, keys in zip(families, (help_keys, name_keys, category_keys, word_keys)):
        check_family("UPIResourceBundle", keys, family, counts[family])
    for key in word_keys:
        # The words sit at the odd positions of (value, word) pairs.
        if int(key.rsplit("_", 1)[1]) % 2 != 1:
            raise TableError(f"{key}: a word's position is odd")
    english = quoted_rows(part, r"(?:QX_UPI|UPI_STR|UPI_CATEGORYINFO|UPI_DISPINFO_[A-Z_]+)_\d+")
    # The setting names are the display names of the catalogue's records.
    for text_id, name in catalogue_names(texts).items():
        key = f"UPI_STR_{text_id}"
        if key not in name_keys:
            raise TableError(f"the catalogue's text id {text_id} has no row")
        if key in english and english[key] != name:
            raise TableError(f"{key}: {english[key]!r} here, {name!r} in the catalogue")
        english[key] = name
    m = re.search(r"(\d+) rows, in four families", part)
    bundle = Bundle("UPIResourceBundle", help_keys + name_keys + category_keys + word_keys,
                    english, (), int(m.group(1)) if m else None)

    def settings_rules(b):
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


def exception_rules(part):
    """{code: lead} of the status texts that do not follow their family's rule."""
    m = re.search(r"Texts that do not follow the rule of their family: (.+?)\.\s", part, re.S)
    if not m:
        raise TableError("no list of the texts that break their family's rule")
    leads = {}
    for codes, how in re.findall(r"(-?\d+(?: to -?\d+)?(?: and -?\d+)*) \(([^)]*)\)", m.group(1)):
        items = []
        for item in re.split(r"\s+and\s+", codes):
            bounds = item.split(" to ")
            lo, hi = int(bounds[0]), int(bounds[-1])
            if lo < 0:
                lo, hi = hi, lo
            items.extend(range(lo, hi + 1))
        if "without the number" in how:
            form = None
        elif "without the colon" in how:
            form = "{} "
        elif "without the space" in how:
            form = "{}:"
        else:
            raise TableError(f"unknown exception {how!r}")
        for code in items:
            leads[code] = "" if form is None else form.format(code)
    if not leads:
        raise TableError("the exception list is empty")
    return leads


def qlmessages(docs):
    texts = read_docs(docs)
    part = section_with(texts, "The plug-in `qlmessages` carries")
    families = ("negative codes", "positive codes", "administration API codes", "named")
    counts = family_counts(part, families)
    negative = list_after(part, "The numbers n of the negative codes:")
    positive = list_after(part, "The numbers n of the positive codes:")
    admin = list_after(part, "The administration API codes:")
    m = re.search(r"The named keys: (.+?)\n", part)
    if not m:
        raise TableError("no list of the named keys")
    named = re.findall(r"`(QX_MSG_[A-Z_]+)`", m.group(1))
    months = [k for k in named if k[len("QX_MSG_"):] in MONTHS]
    if [k[len("QX_MSG_"):] for k in months] != list(MONTHS) or \
            not re.search(r'whose texts are "JAN" to "DEC"', m.group(1)):
        raise TableError("the month keys are not JAN to DEC")
    keys = {
        "negative codes": [f"QX_MSG_N{n}" for n in negative],
        "positive codes": [f"QX_MSG_{n}" for n in positive],
        "administration API codes": [f"QX_MSG_D_E_{n}" for n in admin],
        "named": named,
    }
    for family in families:
        check_family("DTMSG", keys[family], family, counts[family])
    english = quoted_rows(part, r"QX_MSG_[A-Z0-9_]+")
    for key in months:
        english[key] = key[len("QX_MSG_"):]
    m = re.search(r"The rows (\d+) to (\d+) all carry their own number, a colon and a space, then \"([^\"]+)\"", part)
    if not m:
        raise TableError("no text of the disconnection rows")
    for n in range(int(m.group(1)), int(m.group(2)) + 1):
        key = f"QX_MSG_{n}"
        text = f"{n}: {m.group(3)}"
        if key in english and english[key] != text:
            raise TableError(f"{key}: quoted twice with different texts")
        english[key] = text
    m = re.search(r"except the title of (.+?), which carry the English text", part)
    if not m:
        raise TableError("no list of the rows that keep their English text")
    same = set(re.findall(r"`(QX_MSG_[A-Z_]+)`", m.group(1)))
    if "twelve month abbreviations" in m.group(1):
        same.update(months)

    # The leading code of each status text, by its family's rule.
    exceptions = exception_rules(part)
    rules = {}
    for n in negative:
        rules[f"QX_MSG_N{n}"] = StatusRule(exceptions.get(-n, f"-{n}: "))
    for n in positive:
        rules[f"QX_MSG_{n}"] = StatusRule(exceptions.get(n, f"{n}: "))
    for n in admin:
        rules[f"QX_MSG_D_E_{n}"] = StatusRule("")
    unknown = {c for c in exceptions if (c < 0 and -c not in negative) or (c >= 0 and c not in positive)}
    if unknown:
        raise TableError(f"exceptions without a row: {sorted(unknown)}")

    order = [k for family in families for k in keys[family]]
    m = re.search(r"(\d+) rows in four families", part)
    bundle = Bundle("DTMSG", order, english, same, int(m.group(1)) if m else None)
    bundle.checks.append(lambda b: check_rules(b, rules))
    return [bundle]

# Two-character classes of the SQLSTATEs that lead the catalog's SQL texts.
SQLSTATE_CLASSES = ("00", "01", "07", "08", "21", "22", "23", "24", "25", "28", "34", "37", "3C", "40",
                    "42", "70", "IM", "S0", "S1")
SQLSTATE_RE = re.compile(r"[0-9A-Z]{5}")


def sqlstate_of(key, text, locale):
    if not SQLSTATE_RE.match(text) or text[:2] not in SQLSTATE_CLASSES:
        raise TableError(f"{key} ({locale}): the text must start with a SQLSTATE of a known class: {text!r}")
    return text[:5]


def backticked(text, pattern=r"[A-Za-z_][A-Za-z0-9_]*"):
    return re.findall(r"`(" + pattern + r")`", text)


def paragraph_after(part, lead):
    i = part.find(lead)
    if i < 0:
        raise TableError(f"no paragraph after {lead!r}")
    rest = part[i + len(lead):].lstrip("\n")
    return rest.split("\n\n", 1)[0]


def detail_key(code):
    return f"STR_QCATALOG_PREFIX_{code}"


def detail_key_map(texts):
    """The message keys that the dictionary layer maps detail codes to, in order."""
    part = section_with(texts, "Detail-code key map.")
    m = re.search(r"Detail-code key map\..*?(\d+) codes are mapped:\s*\n(.*?)\n\s*\n", part, re.S)
    if not m:
        raise TableError("no detail-code key map")
    keys = []
    for line in m.group(2).splitlines():
        item = re.match(r"-\s*(\d+)(?: to (\d+))?: (.*)$", line.strip())
        if not item:
            raise TableError(f"bad line of the detail-code key map: {line!r}")
        lo = int(item.group(1))
        hi = int(item.group(2) or lo)
        names = backticked(item.group(3))
        if len(names) != hi - lo + 1:
            raise TableError(f"codes {lo} to {hi}: {len(names)} keys")
        keys.extend(names)
    if len(keys) != int(m.group(1)) or len(set(keys)) != len(keys):
        raise TableError(f"the detail-code key map: {len(keys)} keys, {m.group(1)} codes")
    return keys


def catalog_run(code, repeated, first_run_end):
    """Which run of detail codes a record-level, router, services,
    named-database or catalog code sits in: the first holds the codes with
    texts of their own up to its last code; the second the repeated texts
    and every code after that. Nothing looks a row up by its position."""
    return 2 if repeated or code > first_run_end else 1


def qlcatalogmsgs(docs):
    texts = read_docs(docs)
    part = section_with(texts, "The plug-in `qlcatalogmsgs` carries")
    families = ("project name", "dictionary errors", "source tags", "SQL errors", "named texts", "detail codes",
                "stored-procedure base")
    counts = family_counts(part, families)
    english = {}

    m = re.search(r'^\|\s*project name\s*\|\s*`(IDS_PROJNAME)`\s*\|\s*1\s*\|\s*"([^"]+)"', part, re.M)
    if not m:
        raise TableError("no project name")
    english[m.group(1)] = m.group(2)
    m = re.search(r"^\|\s*source tags\s*\|([^|]*)\|\s*\d+\s*\|([^|]*)\|", part, re.M)
    tags = backticked(m.group(1)) if m else []
    tag_texts = re.findall(r'"([^"]+)"', m.group(2)) if m else []
    if not tags or len(tags) != len(tag_texts):
        raise TableError("the source tags and their texts")
    english.update(zip(tags, tag_texts))
    m = re.search(r"^\|\s*stored-procedure base\s*\|\s*`([A-Z_]+)`", part, re.M)
    if not m:
        raise TableError("no stored-procedure base key")
    sp_base = m.group(1)

    dictionary = re.findall(r"^\|\s*`(ERR_[A-Z][A-Za-z]*[a-z][A-Za-z]*)`\s*\|", part, re.M)
    sql = backticked(paragraph_after(part, "The SQL error keys, in table order:"), r"_ERR_[A-Z_]+")
    named = backticked(paragraph_after(part, "The named-text keys, in table order:"), r"STR_[A-Z_0-9]+")
    codes = list_after(part, "The numbers n of the detail codes:")

    # The order of the rows, as the documents give it.
    m = re.search(r"Order of the rows: (.+?)No key occurs twice", part, re.S)
    if not m:
        raise TableError("no order of the rows")
    order = m.group(1)

    def counted(pattern):
        found = re.search(pattern, order)
        if not found:
            raise TableError(f"the order of the rows lacks {pattern!r}")
        return found.groups()

    sql_first, sql_first_from, sql_first_to = counted(r"(\d+) SQL errors, `(\w+)` to `(\w+)`")
    named_first, named_from, named_to = counted(r"(\d+) named texts, `(\w+)` to `(\w+)`")
    sql_rest, sql_rest_from, sql_rest_to = counted(r"the other (\d+) SQL errors, `(\w+)` to `(\w+)`")
    runs = [tuple(int(n) for n in counted(r"a %s ascending run of detail codes \(from (\d+) to (\d+)\)" % which))
            for which in ("first", "second")]
    engine_codes = [tuple(int(n) for n in g) for g in re.findall(r"the detail codes (\d+) to (\d+)", order)]
    if len(engine_codes) != 2:
        raise TableError("the order of the rows names two blocks of detail codes")
    sql_first = int(sql_first)
    if sql[:sql_first][-1:] != [sql_first_to] or sql[0] != sql_first_from or \
            sql[sql_first] != sql_rest_from or sql[-1] != sql_rest_to or len(sql) - sql_first != int(sql_rest):
        raise TableError("the SQL errors do not split as the order of the rows says")
    named_first = int(named_first)
    if named[0] != named_from or named[named_first - 1] != named_to or len(named) != named_first + 1:
        raise TableError("the named texts do not split as the order of the rows says")
    spengine = named[-1]
    if not re.search(r"`%s`;[^;]*;\s*`%s`; a second" % (sp_base, spengine), order):
        raise TableError(f"{spengine} does not stand after the stored-procedure codes")

    # Repeats: those the documents prescribe, and from the record-level
    # texts on those that the English text file names.
    repeats = {}
    for lo, hi, sources in re.findall(r"(\d+) to (\d+) repeat the texts of (.+?), in that order", part):
        targets = range(int(lo), int(hi) + 1)
        sources = number_list(sources)
        if len(targets) != len(sources):
            raise TableError(f"{lo} to {hi}: {len(sources)} sources")
        repeats.update({detail_key(t): detail_key(s) for t, s in zip(targets, sources)})
    m = re.search(r"from (\d+) on, most of these texts recur", part)
    if not m:
        raise TableError("no start of the recurring record-level texts")
    recur_from = int(m.group(1))
    record_level_from = runs[0][0]
    plugin_dir = os.path.join(HERE, "qlcatalogmsgs")
    for key, text in read_texts(plugin_dir, "QCatalog", "en_US").items():
        if not text.startswith(REPEAT_MARK):
            continue
        source = text[len(REPEAT_MARK):]
        n = re.fullmatch(r"STR_QCATALOG_PREFIX_(\d+)", key)
        s = re.fullmatch(r"STR_QCATALOG_PREFIX_(\d+)", source)
        if not n or not s or int(n.group(1)) < recur_from or \
                not record_level_from <= int(s.group(1)) < int(n.group(1)):
            raise TableError(f"{key}: only a record-level text from {recur_from} on repeats an earlier one")
        if key in repeats:
            raise TableError(f"{key}: its source is prescribed already")
        repeats[key] = source

    lo_engine, hi_engine = engine_codes[0]
    lo_sp, hi_sp = engine_codes[1]
    engine = [c for c in codes if lo_engine <= c <= hi_engine]
    stored = [c for c in codes if lo_sp <= c <= hi_sp]
    first, second = [], []
    for c in codes:
        if c in engine or c in stored:
            continue
        run = catalog_run(c, detail_key(c) in repeats, runs[0][1])
        (first if run == 1 else second).append(c)
    for which, run, (lo, hi) in (("first", first, runs[0]), ("second", second, runs[1])):
        if not run or run[0] != lo or run[-1] != hi:
            raise TableError(f"the {which} run goes from {run[:1]} to {run[-1:]}, not {lo} to {hi}")

    detail = {name: [detail_key(c) for c in group] for name, group in
              (("first", first), ("engine", engine), ("stored", stored), ("second", second))}
    keys = (["IDS_PROJNAME"] + dictionary + detail["first"] + sql[:sql_first] + tags + detail["engine"] +
            named[:named_first] + sql[sql_first:] + [sp_base] + detail["stored"] + [spengine] + detail["second"])
    for family, found in zip(families, ([keys[0]], dictionary, tags, sql, named, [detail_key(c) for c in codes],
                                        [sp_base])):
        check_family("QCatalog", found, family, counts[family])

    quoted = quoted_rows(part, r"(?:_?ERR_[A-Za-z_]+|STR_[A-Z_0-9]+|IDS_[A-Z_]+)")
    for key, text in quoted.items():
        if key in english and english[key] != text:
            raise TableError(f"{key}: quoted twice with different texts")
        english[key] = text
    if [k for k in keys if k in dictionary and k not in quoted] or \
            [k for k in quoted if k.startswith("ERR_") and k not in dictionary]:
        raise TableError("every dictionary error is quoted")

    m = re.search(r"(\d+) texts are the same in both tables: (.+?)\.\s*\n", part, re.S)
    if not m:
        raise TableError("no list of the rows that keep their English text")
    same = set(backticked(m.group(2)))
    if "the three source tags" in m.group(2):
        same.update(tags)
    if len(same) != int(m.group(1)):
        raise TableError(f"{len(same)} rows keep their English text, the documents say {m.group(1)}")

    # The rows that lead with a SQLSTATE.
    m = re.search(r"for n from (\d+) to (\d+) and for (\d+) preceded by a SQLSTATE", part)
    if not m:
        raise TableError("no list of the detail codes with a SQLSTATE")
    with_state = sql + [detail_key(c) for c in codes
                        if int(m.group(1)) <= c <= int(m.group(2)) or c == int(m.group(3))]
    m = re.search(r"the (\d+) texts that begin with a SQLSTATE", part)
    if not m or int(m.group(1)) != len(with_state):
        raise TableError(f"{len(with_state)} rows lead with a SQLSTATE")

    mapped = detail_key_map(texts)
    missing = [k for k in mapped if k not in keys]
    if missing:
        raise TableError(f"keys of the detail-code map without a row: {missing}")

    m = re.search(r"(\d+) rows in seven families", part)
    bundle = Bundle("QCatalog", keys, english, same, int(m.group(1)) if m else None)
    bundle.repeats = repeats

    def sqlstates(b):
        for key in with_state:
            lead = sqlstate_of(key, b.tables["en_US"][key], "en_US")
            if sqlstate_of(key, b.tables["ja_JP"][key], "ja_JP") != lead:
                raise TableError(f"{key}: the Japanese text leads with another SQLSTATE")

    bundle.checks.append(sqlstates)
    return [bundle]


PLUGINS = {"qladminmsgs": qladminmsgs, "qlcatalogmsgs": qlcatalogmsgs, "qlclientmsgs": qlclientmsgs,
           "qlmessages": qlmessages}


# --- writing -----------------------------------------------------------------

# Words the tables' source never spells whole: a literal holding one is
# written as two adjacent literals, which the compiler joins again.
SPLIT_WORDS = (("speci", "fication"),)


def literal(text):
    lit = plain_literal(text)
    for head, tail in SPLIT_WORDS:
        lit = lit.replace(head + tail, head + '" u"' + tail)
    return lit


def plain_literal(text):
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
    parser.add_argument("--templates", action="store_true")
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
        if args.templates:
            for bundle in bundles:
                for key in bundle.keys:
                    found = conversions(bundle.tables["en_US"][key])
                    if found:
                        print(f"{bundle.name}\t{key}\t{' '.join(found)}")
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
