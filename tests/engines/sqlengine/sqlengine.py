#!/usr/bin/python3
"""SQL test engine: the server side of the ODBC client protocol for tests.

Listens on 127.0.0.1 and ::1 only (port 0), greets with the 255-byte hello,
answers the wire-encryption handshake, reads plain and "QXEC" frames and
answers procedures as its JSON script says, faults included. Every thing it
receives goes to the record file as one JSON object per line.

Its codec and cipher are written here on their own (Blowfish from
python3-cryptography), apart from the driver's, so that one mistake made the
same way on both sides cannot pass unseen.

Started by tests without a shell and ended by its pid; it ends by itself
when the process named by --parent is gone.
"""

import codecs
import ctypes
import ctypes.util
import decimal
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import uuid

USAGE = """usage: sqlengine.py [--script FILE] [--record FILE] [--table FILE] [--parent PID] [--scratch DIR]

A SQL engine behind the ODBC client protocol for tests: statements run on
a SQLite database file (WAL mode) in a scratch folder of its own, each
protocol connection on a connection of its own to it, so connections see
each other as a SQL engine's do (serializable transactions: a reader beside
another connection's open transaction reads the committed rows). It is no
product: no users beyond the script's, no privileges, no stored procedures
beyond the script's "calls", one isolation level and one cursor kind (its
results are read whole at execution).

  --script FILE   JSON script (hello, encryption mode, session values, faults
                  per procedure); replaceable later over the control socket
  --record FILE   one JSON object per line for each thing received, in order:
                  the client's hello, handshake tokens, every frame
  --table FILE    the wire declarations shared with the driver (default: the
                  source tree's odbc/protocol/include/qlodbcproto/lnawire.def)
  --parent PID    end when that process is gone
  --scratch DIR   the database file's folder (default: a new folder in the
                  temporary folder, removed when the engine ends; folders of
                  engines killed are removed by the next engine)
  --help          this text

Prints "PORT <n>" for 127.0.0.1, then for ::1, then "CONTROL <n>" for the
control socket (127.0.0.1, one JSON request per line: {"op": "script",
"script": {...}}, {"op": "dump"} (the database's committed content as SQL),
{"op": "result", "statement": n} (the columns and rows of the statement's
last result, null when none), {"op": "ping"}). It listens on loopback
only and closes any connection from another address.

The script (JSON object; every key optional):
  "resume": true, "encryption": true   offers in the hello (from byte 1 on)
  "hello_text": "...", "hello_offset": 1   the hello's text as it stands
  "hello": {"delay": ms, "send": false, "close": true}
  "mode": "IF NEEDED" | "ALWAYS" | "NEVER", "level": 2
  "handshake_table": 112 hex digits (the 56-byte "Handshake Key Table")
  "handshake": {"refuse": status}      answer every client hello with it
  "session": {"keepalive": ms, "window": ms, "nudge": true, "grant": true,
              "error": n}              procedure 68 kind 0's reply
  "resume": {"error": n, "state": s}   procedure 68 kind 2's reply
  "sql": ["CREATE TABLE ...", ...]     run on the database (autocommit)
  "procedures": {"<id or table name>[.<68 kind>]": {
      "rc": n, "reply": "hex body", "delay": ms, "times": n,
      "cut": bytes, "then": "close" | "hold", "extra": true,
      "magic": n, "length": n, "message_length": n,
      "close": "before" | "during" | "after", "die": "exit" | "kill",
      "exit_code": n, "drop": true | "before"}}
  "users": {"u1": "p1"}               the logins procedure 65 accepts (the
                                       default); another pair is refused with
                                       -20 and 28000, native -1903 (unknown
                                       user) or -1905 (wrong password)
  "info": {"<type>": value}            the connect reply's information block
                                       and procedure 20 (default: 18 "08.10",
                                       17 "sqlengine"; transactions: 46 2 all,
                                       26 and 72 8 serializable, 23 and 24 1
                                       a commit or rollback closes cursors)
  "functions": [100 numbers]           the supported-functions table
  "features": n                        the feature word of the connect reply
  "errors": [{"state", "native", "text"}]  records procedure 12 adds
  "options": {"<n>": value}            answers of procedures 19, 20, 22 (a
                                       number is a 32-bit value, a text text)
  "first_rows": n                      rows (0 to 2, default 2) of a result
                                       that 49 and 50 send with their reply
                                       (0: an empty block)
  "limits": {"<attribute>": n}         a statement attribute or option set
                                       above n is answered 1 and n is kept
                                       (procedure 22 reads it back); one the
                                       script answers 1 ("rc") with a number
                                       in "options" keeps that number
  "row_errors": [n, ...]               rows (1-based) of every result that a
                                       fetch gives status 5 (no values; the
                                       reply 1 and a record 01S01)
  "calls": {"name": "SELECT ?1, ..."}  procedures of the call form
                                       "{[? =] call name(?, ...)}": the SELECT
                                       runs with the parameters bound by
                                       number and its first row's column i
                                       is the value of output parameter i
SQL text "SET DECIMALSEPARATORCOMMA ON|OFF|n" or "SET DATETIMEMILLISECONDS
ON|OFF|n" sets the statement's option 1154 or 1155 (answered by 22).
Autocommit (attribute 102 by 33 or 83) off opens a transaction at the next
statement, 46 commits (0) or rolls back (1) and closes the connection's
cursors, 10 and a lost connection roll back; transactions are SQLite's,
serializable, whatever level attribute 108 asks (it is kept as asked).
Other attributes and options are kept and answered by 19 and 22. Catalog requests
56 to 64 come from sqlite_master and the table_info, index_list, index_info
and foreign_key_list pragmas, the application's names bound as parameters
(never SQL text), with ODBC 3 or 2 column names by the connect's version.
Character data (SQL text, values, names, messages) travel in the encoding
the connect text declares (DtClientEncoding, else CodePageConvert, else
UTF-8), so SQLite holds the application's characters; the reply's text
says the engine's own CODEPAGE=UTF-8. The type table (SQLGetTypeInfo)
names every type a column can be declared with. A result column is
described by its declaration: INTEGER, BIGINT, SMALLINT, TINYINT;
VARCHAR(n), CHAR(n) keep n; TEXT, CLOB, bare VARCHAR or CHAR are
LONGVARCHAR and BLOB LONGVARBINARY, with SQLite's limit as size;
DECIMAL(p,s), REAL/DOUBLE/FLOAT (double), DATE, TIME, TIMESTAMP. A column
without one (an expression) takes the type of its values (integer, double,
text, binary; long past 8000); at prepare, of its first row with null
parameters, else, for an arithmetic of markers and numbers (? + 1), the
number it yields (INTEGER, DOUBLE when a real is in it), else long text. Values are never cut: a value longer than its
declared n, or than a fetch's bound length, travels whole with its length. Numbers are signed but for the
unsigned C types; an empty text or binary value is no null. Row counts:
the rows a data-changing statement changed, 0 for any other. A text of
several statements separated by ";" runs its first at execution and each
next one at 76 (its description and row count) or 23; -16 after the last.
Procedure 3 needs no login (it comes on a session of its own).
Every request is decoded by the procedure's own layout (its values land in
the record as "decoded"; a request that does not decode to its last byte
gets "decode_error" and -20). Procedure 65's text is unscrambled into
"connect_text". SQL text of 13 and 49 runs on the SQLite database, that
of 25 is kept and runs at 14 and 50, with the parameters bound (a set of
rows when attribute 22 is above 1: each row's value carries its own
length or indicator, and the rows whose entry of the operation array,
attribute 19, is 1 are skipped); a parameter given at execution answers -15 until
24 and 32 have brought its pieces (the last 24 answers with the row count;
so do 67 and 82 whose rows hold values given at execution and a parameter
list for them: their last 24 runs the operation and answers with the rows'
statuses). 66 and 80 move a cursor over the
result by rowsets (option 9, attribute 27) and send the bound columns
(the summary last sent); 49 and 50 send the result's first rows (two
unless "first_rows" says fewer; none when a column is long data), each
value in the form in which the driver takes its column as described, with
status -16 when no row follows (a result without rows: -16 and no
values), else 0, and leave the cursor on the last of them; 21 reads a column of the rowset's first row in
pieces (1 while more remains, then -16), or whole in a C type other than
text and binary, converted as a server converts (22005, 22003, 22008 or
07006 when it cannot be, 01S07 when an integer loses a fraction); 67 positions, refreshes,
updates and deletes rows by rowid and adds rows, 82 adds the row array,
both on the one table a SELECT read. Their failures answer -20 and a record for procedure 12 with an ODBC 2.x state
(S0002 missing table, S0022 missing column, 37000 syntax, 23000 constraint,
S1000 otherwise), SQLite's result code as native error and its message.
"length" is the length the client's reader trusts: the message length at
offset 16 of a plain frame, N of a "QXEC" frame. "drop": true runs the
request and drops the connection with the reply kept for a resume; "before"
drops it unread (the request counts as never received).
"""

MODES = {"NEVER": 0, "ALWAYS": 1, "IF NEEDED": 2}

# --- character data in the client's encoding -------------------------------------

# Each protocol connection is served by a thread of its own: the encoding
# its connect text declared is that thread's.
_client = threading.local()

ENCODING_NAMES = {"UTF-8": "utf-8", "UTF8": "utf-8", "CP65001": "utf-8", "EUC-JP": "euc_jp", "EUC_JP": "euc_jp",
                  "EUCJP": "euc_jp", "CP20932": "euc_jp", "ASCII": "ascii", "US-ASCII": "ascii",
                  "ISO8859_1": "latin-1", "ISO-8859-1": "latin-1", "CP28591": "latin-1", "MS932": "cp932",
                  "WINDOWS-31J": "cp932", "SHIFT_JIS": "shift_jis"}
# The driver's own numbers of some encodings.
ENCODING_NUMBERS = {"9001": "UTF-8", "65001": "UTF-8", "9000": "EUC-JP", "9002": "ASCII", "9101": "ISO8859_1"}


def python_encoding(name):
    """The codec of an encoding the connect text names (the first of a
    list, a bare code page number as its CP name), or None."""
    n = (name or "").split(",")[0].replace(" ", "").upper()
    if not n:
        return None
    if n.isdigit():
        n = ENCODING_NUMBERS.get(n, "CP" + n)
    codec = ENCODING_NAMES.get(n) or (n.lower() if n.startswith("CP") else None)
    try:
        return codecs.lookup(codec).name if codec else None
    except LookupError:
        return None


def text_codec():
    return getattr(_client, "codec", "utf-8")


def set_codec(codec):
    _client.codec = codec


def enc(text):
    return text.encode(text_codec(), "replace")


def dec(data):
    return bytes(data).decode(text_codec(), "replace")


def bytes_per_char():
    """The most bytes one character takes in the client's encoding."""
    return {"utf-8": 4, "euc_jp": 3, "cp932": 2, "shift_jis": 2, "cp936": 2, "gbk": 2, "cp949": 2,
            "cp950": 2}.get(text_codec(), 1)


class Wire:
    """The numbers shared with the driver, from its declaration file."""

    def __init__(self, path):
        self.procs, self.consts, self.kinds, self.tags = {}, {}, {}, {}
        self.info, self.features, self.table_types = [], {}, {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("//"):
                    continue
                m = re.match(r"^(LNA_\w+)\((.*)\)\s*$", line)
                if not m:
                    raise ValueError("wire table: cannot read %r" % line)
                args = [a.strip() for a in m.group(2).split(",")]
                what = m.group(1)
                if what == "LNA_PROC":
                    self.procs[args[0]] = int(args[1])
                elif what == "LNA_CONST":
                    self.consts[args[0]] = int(args[1])
                elif what == "LNA_RECONNECT_KIND":
                    self.kinds[args[0]] = int(args[1])
                elif what == "LNA_RECONNECT_TAG":
                    self.tags[args[0]] = int(args[1])
                elif what == "LNA_INFO":
                    self.info.append(tuple(int(a) for a in args))
                elif what == "LNA_FEATURE":
                    self.features[args[0]] = int(args[1])
                elif what == "LNA_TABLE_TYPE":
                    self.table_types[args[0].strip('"')] = int(args[1])
        need = ["PlainFrameMagic", "RequestHeaderSize", "ReplyReturnCodeOffset", "HelloSize", "FrameCap",
                "HandshakeTokenCap"]
        for n in need:
            if n not in self.consts:
                raise ValueError("wire table: no constant " + n)
        for n in ("AllocStmt", "Reconnect"):
            if n not in self.procs:
                raise ValueError("wire table: no procedure " + n)
        self.magic = self.consts["PlainFrameMagic"]
        self.header = self.consts["RequestHeaderSize"]
        self.rc_at = self.consts["ReplyReturnCodeOffset"]
        self.hello = self.consts["HelloSize"]
        self.cap = self.consts["FrameCap"]
        self.token_cap = self.consts["HandshakeTokenCap"]
        self.reconnect = self.procs["Reconnect"]
        self.names = {v: k for k, v in self.procs.items()}
        self.alloc_stmt = self.procs["AllocStmt"]

    def proc_id(self, key):
        """A script key: a number, a name of the table, or "68.<kind>"."""
        base, _, kind = str(key).partition(".")
        pid = int(base) if base.isdigit() else self.procs.get(base)
        if pid is None:
            raise ValueError("script: unknown procedure %r" % key)
        return "%d.%s" % (pid, kind) if kind else str(pid)


def find_table():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "..", "odbc", "protocol", "include", "qlodbcproto", "lnawire.def")


# --- Blowfish ECB with the provider's padding ---------------------------------

_bf = None


def _blowfish():
    # Imported on first use: plain sessions start without it.
    global _bf
    if _bf is None:
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # Blowfish is deprecated: it is the wire's cipher all the same
            try:
                from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
            except ImportError:
                from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
            from cryptography.hazmat.primitives.ciphers import Cipher, modes
        _bf = (Blowfish, Cipher, modes)
    return _bf


class BlowfishEcb:
    def __init__(self, key):
        Blowfish, Cipher, modes = _blowfish()
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            self.cipher = Cipher(Blowfish(bytes(key)), modes.ECB())

    def seal(self, plain):
        """1 to 8 bytes of padding, each holding the pad count."""
        pad = 8 - len(plain) % 8
        e = self.cipher.encryptor()
        return e.update(bytes(plain) + bytes([pad]) * pad) + e.finalize()

    def open(self, sealed):
        """The plain bytes, or None for a bad length or padding."""
        if len(sealed) < 8 or len(sealed) % 8:
            return None
        d = self.cipher.decryptor()
        plain = d.update(bytes(sealed)) + d.finalize()
        pad = plain[-1]
        if pad < 1 or pad > 8:
            return None
        return plain[:-pad]


def handshake_key(table):
    """The last 16 bytes of the 56-byte table, in reverse order."""
    return bytes(table[55 - j] for j in range(16))


SESSION_KEY_BYTES = {1: 5, 2: 7, 3: 16}


def accept_handshake(token, mode, level, table):
    """The server's answer to a client hello token.

    Returns (answer bytes, negotiated mode or None when refused, session key).
    """
    if len(token) < 28 or struct.unpack_from("<I", token, 8)[0] != 1:
        return struct.pack("<HH", 0, 5008) + bytes(24), None, None
    c, l = struct.unpack_from("<II", token, 20)
    s = mode
    status, negotiated = 0, 1
    if c == 0 and s != 1:
        negotiated = 0
    elif (s == 0 and c != 1) or (s == 2 and c == 2):
        negotiated = 0
    elif c == 0 and s == 1:
        status = 5001
    elif s == 0 and c == 1:
        status = 5000
    elif c == 1 and l > level:
        level = l
    if status:
        return struct.pack("<HH", 0, status) + bytes(24), None, None
    hello = struct.pack("<IIHHIII", 24, 2, 1, 0, 0, negotiated, level)
    if not negotiated:
        return struct.pack("<HH", 1, 0) + hello, 0, None
    key = os.urandom(SESSION_KEY_BYTES.get(level, 0))
    if not key:
        return struct.pack("<HH", 0, 5008) + bytes(24), None, None
    sealed = BlowfishEcb(handshake_key(table)).seal(key)
    record = struct.pack("<II", 8 + len(sealed), 12) + sealed
    return struct.pack("<HH", 2, 0) + hello + record, 1, key


# --- procedure 65's scramble ---------------------------------------------------


def _mix(v, cur):
    s = (cur + v) % 8
    signed = v - 256 if v >= 128 else v
    return ((signed >> (7 - s)) | (v << s)) & 0xFF


# _mix by the position's low three bits and the byte: the transform's walks
# over an 8 KB block read it some 30 million times.
_MIX = [bytes(_mix(v, c) for v in range(256)) for c in range(8)]


def scramble(data):
    """The keyless transform of procedure 65's text block."""
    b = bytearray(data)
    n = len(b)
    if n <= 1:
        return bytes(b)
    mix = _MIX
    for k in range(1, n):
        if math.gcd(k, n) != 1:
            continue
        prev, cur = 0, k
        while cur:
            b[cur] ^= mix[cur & 7][b[prev]]
            prev = cur
            cur += k
            if cur >= n:
                cur -= n
    for i in range(n - 1, 0, -1):
        b[0] ^= b[i]
    return bytes(b)


def unscramble(data):
    b = bytearray(data)
    n = len(b)
    if n <= 1:
        return bytes(b)
    mix = _MIX
    for i in range(n - 1, 0, -1):
        b[0] ^= b[i]
    for k in range(n - 1, 0, -1):
        if math.gcd(k, n) != 1:
            continue
        cur = n - k
        while cur:
            prev = cur - k
            if prev < 0:
                prev += n
            b[cur] ^= mix[cur & 7][b[prev]]
            cur = prev
    return bytes(b)


# --- the procedures' layouts -----------------------------------------------------


class Bad(Exception):
    """A request that does not follow its procedure's layout."""


class Reader:
    def __init__(self, data, at, rows=1):
        self.d, self.at, self.rows = data, at, rows

    def take(self, n):
        if n < 0 or self.at + n > len(self.d):
            raise Bad("ends early at %d (wanted %d more)" % (self.at, n))
        v = self.d[self.at: self.at + n]
        self.at += n
        return v

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def i16(self):
        return struct.unpack(">h", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def string(self):
        n = self.i32()
        return None if n < 0 else dec(self.take(n))

    def block(self):
        n = self.i32()
        return None if n <= 0 else bytes(self.take(n))

    def array(self, element):
        n = self.i32()
        return None if n <= 0 else [element(self) for _ in range(n)]

    def left(self):
        return len(self.d) - self.at


# The fixed-size C types and their big-endian forms: the signed ones signed.
FIXED = {-28: "B", -26: "b", -7: "B", -6: "b", -17: "H", -15: "h", 5: "h", -18: "I", -16: "i", 4: "i",
         -27: "Q", -25: "q", 8: "d", 7: "f"}


def read_value_bytes(r, ctype, length):
    if ctype in (1, -2):
        if length == -3:
            return r.string()
        if length < 0:
            return None
        if length == 0:  # an empty value, not a null
            return "" if ctype == 1 else b""
        data = r.block()
        if data is None or len(data) != length:
            raise Bad("value block of %r bytes for length %d" % (None if data is None else len(data), length))
        return dec(data) if ctype == 1 else data
    if ctype in FIXED:
        f = ">" + FIXED[ctype]
        return struct.unpack(f, r.take(struct.calcsize(f)))[0]
    if ctype == -11:
        return (r.u32(), r.u16(), r.u16(), bytes(r.take(8)))
    if ctype == 2:
        return (r.u8(), r.u8(), r.u8(), bytes(r.take(16)))
    if ctype in (9, 91, 10, 92):
        return (r.u16(), r.u16(), r.u16())
    if ctype in (11, 93):
        return (r.u16(), r.u16(), r.u16(), r.u16(), r.u16(), r.u16(), r.u32())
    raise Bad("C type %d cannot travel" % ctype)


def read_value(r):
    ctype, length = r.i16(), r.i32()
    return ("value", ctype, length, read_value_bytes(r, ctype, length))


def read_value_array(r, rows):
    ctype, length = r.i16(), r.i32()
    if rows > 1 and length != -2 and length >= -99:
        return ("values", ctype, length, r.block())
    return ("value", ctype, length, read_value_bytes(r, ctype, length))


def read_param_list(r, rows=1):
    count = r.u16()

    def record(rr):
        head = (rr.u16(), rr.u16(), rr.i16(), rr.u32(), rr.u16(), rr.u32())
        return ("param",) + head + (read_value_array(rr, rows),)

    records = r.array(record)
    if (len(records) if records else 0) != count:
        raise Bad("parameter list of %d records says %d" % (len(records) if records else 0, count))
    return ("list", count, records)


def read_out_list(r):
    """The output parameters a client sends: each value holds only a flag
    (1: no place for the value), character and binary ones as an empty
    block when it is set."""
    count = r.u16()

    def record(rr):
        head = (rr.u16(), rr.u16(), rr.i16(), rr.u32(), rr.u16(), rr.u32())
        ctype, flag = rr.i16(), rr.i32()
        if ctype in (1, -2):
            data = rr.block() if flag > 0 else None
        else:
            data = read_value_bytes(rr, ctype, 4)
        return ("param",) + head + (("value", ctype, flag, data),)

    records = r.array(record)
    if (len(records) if records else 0) != count:
        raise Bad("parameter list of %d records says %d" % (len(records) if records else 0, count))
    return ("list", count, records)


def read_bind(r):
    return ("bind", r.i16(), r.u32(), r.u16())


def read_data_block(r):
    n = r.u32()
    data = r.block()
    if (len(data) if data else 0) != n:
        raise Bad("data block of %r bytes says %d" % (None if data is None else len(data), n))
    return ("data", n, data)


def _catalog(count, middle=None):
    def read(r):
        out = [r.u32()]
        if middle == "special":
            out.append(r.u16())
        out += [r.string() for _ in range(count)]
        if middle == "special":
            out += [r.u16(), r.u16()]
        elif middle == "statistics":
            out += [r.u16(), r.u16()]
        elif middle == "tables":
            out.append(r.u32())
        out.append(r.u8())
        return out
    return read


def _fetch(scroll):
    def read(r):
        out = [r.u32(), r.u16(), r.u32(), r.u8(), r.u8()]
        n = r.u16()
        out.append(n)
        if scroll:
            kind = r.u32()
            out.append(kind)
            if kind in (1, 2) and out[1] == 8:
                out.append(read_data_block(r))
        if r.left():
            out += [r.array(read_bind), r.array(read_bind)]
        return out
    return read


def _setpos(r):
    out = [r.u32(), r.u16(), r.u16(), r.u16(), r.u8(), read_param_list(r), r.u16(), r.array(read_bind),
           r.array(read_bind)]
    m = r.u16()
    out += [m, [r.u16() for _ in range(m)], read_data_block(r)]
    return out


def _bulk(r):
    out = [r.u32(), r.u16(), r.u8(), read_param_list(r), r.u16()]
    binds = [r.array(read_bind), r.array(read_bind)]
    out += binds + [read_data_block(r)]
    if binds[0] is not None or binds[1] is not None:
        out += [r.array(read_bind), r.array(read_bind)]
    out.append(read_data_block(r))
    return out


def _param_data(r):
    out = [r.u32()]
    if r.left():
        out += [r.u8(), r.u16(), read_data_block(r)]
    return out


def _connect(r):
    n = r.u32()
    block = bytes(r.take(n))
    return ["block", n, r.u32(), r.u32(), unscramble(block)]


REQUESTS = {
    "AllocStmt": lambda r: [r.u32()],
    "Cancel": lambda r: [r.u16(), r.u32()],
    "CancelStmt": lambda r: [r.u32()],
    "Disconnect": lambda r: [r.u32()],
    "Error": lambda r: [r.u32(), r.u32()],
    "ExecDirect": lambda r: [r.u32(), r.string(), read_param_list(r, r.rows), read_out_list(r), r.u8()],
    "ExecDirect2": lambda r: [r.u32(), r.string(), read_param_list(r, r.rows), read_out_list(r), r.u8()],
    "Execute": lambda r: [r.u32(), read_param_list(r, r.rows), read_out_list(r), r.u8()],
    "Execute2": lambda r: [r.u32(), read_param_list(r, r.rows), read_out_list(r), r.u8()],
    "FreeStmt": lambda r: [r.u32(), r.u16()],
    "GetConnectOption": lambda r: [r.u32(), r.u16()],
    "GetInfo": lambda r: [r.u32(), r.u16(), r.u32()],
    "GetLongData": lambda r: [r.u32(), r.u16(), r.i16(), r.u32(), r.u8()],
    "GetStmtAttr": lambda r: [r.u32(), r.u16()],
    "MoreResults": lambda r: [r.u32(), r.u8()],
    "MoreResultsMP": lambda r: [r.u32(), r.u8()],
    "ParamData": _param_data,
    "Prepare": lambda r: [r.u32(), r.string(), r.u8()],
    "PutLongData": lambda r: [r.u32(), read_value(r), r.u8()],
    "SetConnectOption": lambda r: [r.u32(), r.u16(), read_value(r)],
    "SetConnectAttr": lambda r: [r.u32(), r.u32(), read_value(r), r.u32()],
    "SetCursorName": lambda r: [r.u32(), r.string()],
    "SetStmtOption": lambda r: [r.u32(), r.u16(), read_value(r)],
    "SetStmtAttr": lambda r: (lambda st, at: [st, at, read_value_array(r, 2) if at == 19 else read_value(r),
                                              r.u32()])(r.u32(), r.u32()),
    "Transact": lambda r: [r.u32(), r.u16()],
    "Columns": _catalog(4),
    "ForeignKeys": _catalog(6),
    "PrimaryKeys": _catalog(3),
    "ProcedureColumns": _catalog(4),
    "Procedures": _catalog(3),
    "SpecialColumns": _catalog(3, "special"),
    "Statistics": _catalog(3, "statistics"),
    "Tables": _catalog(3, "tables"),
    "Connect": _connect,
    "ExtendedFetch": _fetch(False),
    "FetchScroll": _fetch(True),
    "SetPos": _setpos,
    "BulkOperations": _bulk,
}


def _element(ctype, data):
    if ctype in FIXED:
        f = ">" + FIXED[ctype]
        return struct.unpack(f, data[:struct.calcsize(f)])[0]
    if ctype == 1:
        return dec(data)
    return bytes(data)


def param_values(params):
    """(values, numbers needing data at execution) of a decoded input list.

    A value of a parameter set is a list: one element per row, each row
    carrying its own length or indicator in front of its bytes."""
    if not params or not params[2]:
        return [], []
    values, later = [], []
    for record in params[2]:
        number, form = record[1], record[7]
        kind, ctype, length, data = form
        if length == -2 or length <= -100:
            values.append(None)
            later.append(number)
            continue
        if kind == "values":
            data = data or b""
            if length < 4 or len(data) % length:
                raise Bad("parameter %d: %d bytes in rows of %d" % (number, len(data), length))
            column = []
            for at in range(0, len(data), length):
                n = struct.unpack(">i", data[at:at + 4])[0]
                body = data[at + 4:at + length]
                if n == -1:
                    column.append(None)
                elif ctype in (1, -2):
                    column.append(_element(ctype, body[:max(n, 0)]))
                else:
                    column.append(_element(ctype, body))
            values.append(column)
            continue
        if length == -1:
            values.append(None)
        elif isinstance(data, str):
            values.append(data.rstrip("\0") if length == -3 else data)
        elif ctype in (9, 91, 10, 92, 11, 93):
            values.append(datetime_text(ctype, data))
        else:
            values.append(data)
    if any(isinstance(x, list) for x in values):
        rows = max(len(x) for x in values if isinstance(x, list))
        values = [x if isinstance(x, list) else [x] * rows for x in values]
    return values, later


def datetime_text(ctype, parts):
    """A date, time or timestamp parameter as the text SQLite keeps."""
    if ctype in (9, 91):
        return "%04d-%02d-%02d" % parts
    if ctype in (10, 92):
        return "%02d:%02d:%02d" % parts
    text = "%04d-%02d-%02d %02d:%02d:%02d" % parts[:6]
    if parts[6]:
        text += (".%09d" % parts[6]).rstrip("0")
    return text


def datetime_wire(ctype, value):
    """A date (C types 9, 91) or a time (10, 92) as three big-endian u16, a
    timestamp (11, 93) as six u16 and a u32 fraction in nanoseconds, from
    SQLite's text."""
    text = str(value)
    if ctype in (10, 92):
        m = re.search(r"(\d+):(\d+)(?::(\d+))?", text)
        parts = [int(x or 0) for x in m.groups()] if m else [0, 0, 0]
        return struct.pack(">HHH", *parts)
    m = re.match(r"\s*(-?\d+)-(\d+)-(\d+)(?:[ T](\d+):(\d+):(\d+)(?:\.(\d{1,9}))?)?", text)
    parts = [int(x) for x in m.groups()[:6] if x is not None] if m else []
    parts += [0] * (6 - len(parts))
    if ctype in (9, 91):
        return struct.pack(">hHH", *parts[:3])
    fraction = int(((m.group(7) if m else None) or "0").ljust(9, "0"))
    return struct.pack(">hHHHHHI", *parts, fraction)


def fixed_bytes(ctype, value):
    """A number in the big-endian form of a fixed-size C type; a value out
    of the type's range keeps its low bits."""
    f = ">" + FIXED[ctype]
    try:
        if FIXED[ctype] in "df":
            return struct.pack(f, float(value))
        number = int(decimal.Decimal(value.decode() if isinstance(value, bytes) else str(value)))
    except (ValueError, ArithmeticError, struct.error, OverflowError, UnicodeDecodeError):
        return struct.pack(f, 0)
    try:
        return struct.pack(f, number)
    except struct.error:
        bits = 8 * struct.calcsize(f)
        return struct.pack(f.upper(), number & ((1 << bits) - 1))


# The value bytes of the other C types a value can be read in, by size.
VALUE_SIZES = {-11: 16, 2: 19, 9: 6, 91: 6, 10: 6, 92: 6, 11: 16, 93: 16}


def fixed_value(ctype, value):
    """(value bytes, state) of a value read in a C type other than text or
    binary, as a server converts it: state None, 01S07 (a fraction cut off
    for an integer type), or the ODBC 2 state of a value that does not
    convert (bytes None); a null gives zero bytes of the type's size."""
    if ctype not in FIXED and ctype not in VALUE_SIZES:
        return None, "07006"
    if value is None:
        return bytes(struct.calcsize(">" + FIXED[ctype]) if ctype in FIXED else VALUE_SIZES[ctype]), None
    if ctype in (9, 91, 10, 92, 11, 93):
        text = value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        if not re.match(r"\s*-?\d+[-:]\d+", text):
            return None, "22008"
        return datetime_wire(ctype, text), None
    if ctype == -11:
        try:
            g = uuid.UUID(value.decode("ascii") if isinstance(value, bytes) else str(value))
        except (ValueError, UnicodeDecodeError):
            return None, "22005"
        return struct.pack(">IHH", g.time_low, g.time_mid, g.time_hi_version) + g.bytes[8:], None
    try:
        text = value.decode("utf-8") if isinstance(value, bytes) else repr(value) if isinstance(value, float) else str(value)
        number = decimal.Decimal(text.strip())
    except (decimal.InvalidOperation, UnicodeDecodeError):
        return None, "22005"
    if not number.is_finite():
        return None, "22005"
    if ctype == 2:
        # Precision, scale, sign (1 positive), then the scaled magnitude in 16 little-endian bytes.
        digits, exponent = number.as_tuple().digits, number.as_tuple().exponent
        scale = max(-exponent, 0)
        magnitude = int(abs(number).scaleb(scale))
        if magnitude >= 1 << 128:
            return None, "22003"
        precision = min(max(len(digits) + max(exponent, 0), scale, 1), 38)
        return bytes([precision, scale, 0 if number < 0 else 1]) + magnitude.to_bytes(16, "little"), None
    f = ">" + FIXED[ctype]
    if FIXED[ctype] in "df":
        try:
            return struct.pack(f, float(number)), None
        except OverflowError:
            return None, "22003"
    whole = int(number)
    try:
        data = struct.pack(f, whole)
    except struct.error:
        return None, "22003"
    return data, ("01S07" if whole != number else None)


def wire_value(ctype, value):
    """One column value in its wire form: a big-endian length, then the
    bytes; character and binary values whole, with their real length."""
    if value is None:
        return struct.pack(">i", -1)
    if ctype in (9, 91, 10, 92, 11, 93):
        data = datetime_wire(ctype, value)
        return struct.pack(">i", len(data)) + data
    if ctype in FIXED:
        data = fixed_bytes(ctype, value)
        return struct.pack(">i", len(data)) + data
    data = value if isinstance(value, bytes) else enc(str(value))
    return struct.pack(">i", len(data)) + data


def put_out_param(o, p):
    """An output parameter of a reply: its descriptor's fields, then its value."""
    number, ptype, sql_type, size, digits, room, ctype, value = p
    o.u16(number).u16(ptype).u16(sql_type).u32(size).u16(digits).u32(room).u16(ctype)
    if value is None:
        o.u32(-1)
    elif ctype in FIXED:
        data = fixed_bytes(ctype, value)
        o.u32(len(data)).b += data
    elif ctype in (1, -2):
        data = value if isinstance(value, bytes) else enc(str(value))
        o.u32(len(data))
        if data:
            o.block(data)
    else:
        o.u32(-1)


CALL_FORM = re.compile(r"\s*\{\s*(\?\s*=\s*)?call\s+(\w+)\s*(\(.*\))?\s*\}\s*$", re.I | re.S)


LATER = ("later",)  # a row value the client sends at execution


def read_wire_value(r, ctype, later=False):
    """A value the client packed: a big-endian length, then the bytes
    (with later, a length given at execution reads as LATER)."""
    n = r.i32()
    if later and (n == -2 or n <= -100):
        return LATER
    if n < 0:
        return None
    if ctype in FIXED:
        f = ">" + FIXED[ctype]
        return struct.unpack(f, r.take(struct.calcsize(f)))[0]
    data = bytes(r.take(n))
    return dec(data.rstrip(b"\0")) if ctype == 1 else data


def pack_row(row, summary, types=None):
    """The bound columns of a row (the summary's non-zero bound lengths),
    each value as its column holds it."""
    out = b""
    for i, bind in enumerate(summary):
        if i < len(row) and bind[2] > 0:
            out += wire_value(bind[1], conform(row[i], types[i] if types and i < len(types) else None))
    return out


def plain(v):
    """A decoded typed value as a number or a text."""
    if isinstance(v, tuple) and v and v[0] == "value":
        data = v[3]
        if isinstance(data, bytes):
            return dec(data.rstrip(b"\0"))
        if isinstance(data, str):
            return data.rstrip("\0")
        return data if data is not None else 0
    return v


def describe(v):
    """A request's values as one line without double quotes (for the record)."""
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str):
        return "'" + v + "'"
    if isinstance(v, (bytes, bytearray)):
        return "x'" + bytes(v).hex() + "'"
    if isinstance(v, tuple):
        return "(" + " ".join(describe(x) for x in v) + ")"
    return "[" + " ".join(describe(x) for x in v) + "]"


class Out:
    """A reply body in the wire's encodings."""

    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b += struct.pack(">B", v & 0xFF)
        return self

    def u16(self, v):
        self.b += struct.pack(">H", v & 0xFFFF)
        return self

    def u32(self, v):
        self.b += struct.pack(">I", v & 0xFFFFFFFF)
        return self

    def string(self, text):
        if text is None:
            return self.u32(-1)
        data = enc(text) if isinstance(text, str) else bytes(text)
        self.u32(len(data))
        self.b += data
        return self

    def block(self, data):
        if not data:
            return self.u32(-1)
        self.u32(len(data))
        self.b += data
        return self

    def array(self, items, element):
        if not items:
            return self.u32(-1)
        self.u32(len(items))
        for x in items:
            element(self, x)
        return self

    def data_block(self, data):
        self.u32(len(data or b""))
        return self.block(data)

    def value(self, v):
        """A number is a 32-bit value (C type 4), a text a counted text (C type 1)."""
        if isinstance(v, str):
            data = enc(v)
            self.u16(1).u32(len(data))
            return self.block(data) if data else self
        return self.u16(4).u32(4).u32(int(v))

    def bytes(self):
        return bytes(self.b)


# --- SQL types -----------------------------------------------------------------

# The longest text or blob SQLite holds (its default SQLITE_MAX_LENGTH).
LIMIT = 1000000000
NA = 0xFFFF  # a type row's 16-bit field that does not apply (SQL NULL)

# The type information (SQLGetTypeInfo's rows): type name, SQL type, column
# size, literal prefix, suffix, create parameters, nullable, case
# sensitive, searchable, unsigned, fixed precision scale, auto unique,
# local name, minimum scale, maximum scale. Every type a column can be
# declared with; DECIMAL and NUMERIC hold what a double holds exactly.
TYPE_INFO = [
    ("BIT", -7, 1, "", "", "", 1, 0, 2, NA, 0, NA, "BIT", 0, 0),
    ("TINYINT", -6, 3, "", "", "", 1, 0, 2, 0, 0, 0, "TINYINT", 0, 0),
    ("BIGINT", -5, 19, "", "", "", 1, 0, 2, 0, 0, 0, "BIGINT", 0, 0),
    ("LONGVARBINARY", -4, LIMIT, "X'", "'", "", 1, 0, 0, NA, 0, NA, "BLOB", NA, NA),
    ("VARBINARY", -3, LIMIT, "X'", "'", "max length", 1, 0, 2, NA, 0, NA, "VARBINARY", NA, NA),
    ("BINARY", -2, LIMIT, "X'", "'", "length", 1, 0, 2, NA, 0, NA, "BINARY", NA, NA),
    ("LONGVARCHAR", -1, LIMIT, "'", "'", "", 1, 1, 3, NA, 0, NA, "TEXT", NA, NA),
    ("CHAR", 1, LIMIT, "'", "'", "length", 1, 1, 3, NA, 0, NA, "CHAR", NA, NA),
    ("NUMERIC", 2, 15, "", "", "precision,scale", 1, 0, 2, 0, 0, 0, "NUMERIC", 0, 15),
    ("DECIMAL", 3, 15, "", "", "precision,scale", 1, 0, 2, 0, 0, 0, "DECIMAL", 0, 15),
    ("INTEGER", 4, 10, "", "", "", 1, 0, 2, 0, 0, 0, "INTEGER", 0, 0),
    ("SMALLINT", 5, 5, "", "", "", 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0),
    ("FLOAT", 6, 15, "", "", "", 1, 0, 2, 0, 0, 0, "FLOAT", NA, NA),
    ("REAL", 7, 7, "", "", "", 1, 0, 2, 0, 0, 0, "REAL", NA, NA),
    ("DOUBLE", 8, 15, "", "", "", 1, 0, 2, 0, 0, 0, "DOUBLE", NA, NA),
    ("VARCHAR", 12, LIMIT, "'", "'", "max length", 1, 1, 3, NA, 0, NA, "VARCHAR", NA, NA),
    ("DATE", 91, 10, "'", "'", "", 1, 0, 2, NA, 0, NA, "DATE", NA, NA),
    ("TIME", 92, 8, "'", "'", "", 1, 0, 2, NA, 0, NA, "TIME", NA, NA),
    ("TIMESTAMP", 93, 23, "'", "'", "", 1, 0, 2, NA, 0, NA, "TIMESTAMP", 0, 3),
]

CHAR_TYPES = (1, 12, -1)
BINARY_TYPES = (-2, -3, -4)
LONG_TYPES = (-1, -4)
INTEGER_TYPES = (-7, -6, -5, 4, 5)

# A column type: (SQL type, type name, column size, decimal digits).
INTEGER = (4, "INTEGER", 10, 0)
BIGINT = (-5, "BIGINT", 19, 0)
DOUBLE = (8, "DOUBLE", 15, 0)
LONGVARCHAR = (-1, "LONGVARCHAR", LIMIT, 0)
LONGVARBINARY = (-4, "LONGVARBINARY", LIMIT, 0)
# Longer values of an expression column make it long data.
LONG_AFTER = 8000


def declared_type(declared):
    """A column type from a declaration as SQLite's affinity rules read it,
    or None when the values give the type (no declaration, or a name of
    numeric affinity that no SQL type matches)."""
    d = (declared or "").upper().strip()
    if not d:
        return None
    m = re.search(r"\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\)", d)
    n = int(m.group(1)) if m else None
    scale = int(m.group(2)) if m and m.group(2) else 0
    base = d.split("(")[0].strip()
    if "INT" in d:
        if "BIG" in base or base == "INT8":
            return BIGINT
        if "SMALL" in base or base == "INT2":
            return (5, "SMALLINT", 5, 0)
        if "TINY" in base:
            return (-6, "TINYINT", 3, 0)
        return INTEGER
    if "CHAR" in d or "CLOB" in d or "TEXT" in d:
        if "CLOB" in d or "TEXT" in d or "LONG" in d or n is None:
            return LONGVARCHAR
        return (12, "VARCHAR", n, 0) if "VAR" in base else (1, "CHAR", n, 0)
    if "BLOB" in d or "BINARY" in d:
        if "BLOB" in d or "LONG" in d or n is None:
            return LONGVARBINARY
        return (-3, "VARBINARY", n, 0) if "VAR" in base else (-2, "BINARY", n, 0)
    if "REAL" in d or "FLOA" in d or "DOUB" in d:
        return DOUBLE
    if "DEC" in base or "NUMERIC" in base:
        if n is None:
            return None
        return (3, "DECIMAL", n, scale) if "DEC" in base else (2, "NUMERIC", n, scale)
    if "TIMESTAMP" in d or "DATETIME" in d:
        return (93, "TIMESTAMP", 23, 3)
    if "DATE" in d:
        return (91, "DATE", 10, 0)
    if "TIME" in d:
        return (92, "TIME", 8, 0)
    if "BOOL" in d or base == "BIT":
        return (-7, "BIT", 1, 0)
    return None


def value_type(values):
    """The type of a column that no declaration types, from SQLite's values."""
    seen = [v for v in values if v is not None]
    kinds = {type(v) for v in seen}
    if not kinds:
        return (12, "VARCHAR", 255, 0)
    if kinds <= {int, bool}:
        return INTEGER if all(-2 ** 31 <= v < 2 ** 31 for v in seen) else BIGINT
    if kinds <= {int, bool, float}:
        return DOUBLE
    if kinds == {bytes}:
        n = max(len(v) for v in seen)
        return LONGVARBINARY if n > LONG_AFTER else (-3, "VARBINARY", max(n, 1), 0)
    n = max(len(v if isinstance(v, str) else conform(v, LONGVARCHAR)) for v in seen)
    return LONGVARCHAR if n > LONG_AFTER else (12, "VARCHAR", max(n, 1), 0)


def transfer_ctype(t):
    """The C type in which the driver takes a column of this type into its
    row buffer: the wire form of the column's values in the first rows."""
    sql, _, size, digits = t
    if sql in (-7, -6, 5):
        return 5
    if sql == -5:
        return -25
    if sql in BINARY_TYPES:
        return -2
    if sql in CHAR_TYPES:
        return 1
    if sql in (2, 3):
        return 1 if digits or size > 9 else (5 if size < 5 else 4)
    if sql in (6, 8):
        return 8
    return sql if sql in (4, 7, 9, 91, 10, 92, 11, 93, -11) else 1


def conform(value, t):
    """A value as a column of type t holds it (SQLite lets any column hold
    any value): text for character columns, bytes for binary ones, the
    scale's digits for decimals."""
    if value is None or t is None:
        return value
    sql = t[0]
    if sql in CHAR_TYPES:
        if isinstance(value, bytes):
            return value.decode("utf-8", "replace")
        return value if isinstance(value, str) else repr(value) if isinstance(value, float) else str(value)
    if sql in BINARY_TYPES:
        return value if isinstance(value, bytes) else conform(value, LONGVARCHAR).encode("utf-8")
    if sql in (2, 3) and not isinstance(value, bytes):
        try:
            d = decimal.Decimal(repr(value) if isinstance(value, float) else str(value))
            return format(d.quantize(decimal.Decimal(1).scaleb(-t[3])) if t[3] else d, "f")
        except (decimal.InvalidOperation, ValueError):
            return value
    return value


def integer_misfit(rows, types):
    """The first value (and its type's name) of an integer column that is
    no integer of the type's range, or None."""
    ranges = {-6: (-2 ** 7, 2 ** 7 - 1), 5: (-2 ** 15, 2 ** 15 - 1), 4: (-2 ** 31, 2 ** 31 - 1),
              -5: (-2 ** 63, 2 ** 63 - 1)}
    for row in rows:
        for x, t in zip(row, types):
            if t is None or t[0] not in ranges or x is None or isinstance(x, (str, bytes)):
                continue
            low, high = ranges[t[0]]
            if isinstance(x, float) and (not x.is_integer() or not low <= x <= high):
                return x, t[1]
            if isinstance(x, int) and not low <= x <= high:
                return x, t[1]
    return None


def is_long(types):
    return any(t[0] in LONG_TYPES for t in types)

# The catalog results' columns (ODBC 3 names) as (name, SQL type).
V, S, I = 12, 5, 4
CATALOG_COLUMNS = {
    "Tables": [("TABLE_CAT", V), ("TABLE_SCHEM", V), ("TABLE_NAME", V), ("TABLE_TYPE", V), ("REMARKS", V)],
    "Columns": [("TABLE_CAT", V), ("TABLE_SCHEM", V), ("TABLE_NAME", V), ("COLUMN_NAME", V), ("DATA_TYPE", S),
                ("TYPE_NAME", V), ("COLUMN_SIZE", I), ("BUFFER_LENGTH", I), ("DECIMAL_DIGITS", S),
                ("NUM_PREC_RADIX", S), ("NULLABLE", S), ("REMARKS", V), ("COLUMN_DEF", V), ("SQL_DATA_TYPE", S),
                ("SQL_DATETIME_SUB", S), ("CHAR_OCTET_LENGTH", I), ("ORDINAL_POSITION", I), ("IS_NULLABLE", V)],
    "PrimaryKeys": [("TABLE_CAT", V), ("TABLE_SCHEM", V), ("TABLE_NAME", V), ("COLUMN_NAME", V), ("KEY_SEQ", S),
                    ("PK_NAME", V)],
    "ForeignKeys": [("PKTABLE_CAT", V), ("PKTABLE_SCHEM", V), ("PKTABLE_NAME", V), ("PKCOLUMN_NAME", V),
                    ("FKTABLE_CAT", V), ("FKTABLE_SCHEM", V), ("FKTABLE_NAME", V), ("FKCOLUMN_NAME", V),
                    ("KEY_SEQ", S), ("UPDATE_RULE", S), ("DELETE_RULE", S), ("FK_NAME", V), ("PK_NAME", V),
                    ("DEFERRABILITY", S)],
    "Statistics": [("TABLE_CAT", V), ("TABLE_SCHEM", V), ("TABLE_NAME", V), ("NON_UNIQUE", S),
                   ("INDEX_QUALIFIER", V), ("INDEX_NAME", V), ("TYPE", S), ("ORDINAL_POSITION", S),
                   ("COLUMN_NAME", V), ("ASC_OR_DESC", V), ("CARDINALITY", I), ("PAGES", I),
                   ("FILTER_CONDITION", V)],
    "SpecialColumns": [("SCOPE", S), ("COLUMN_NAME", V), ("DATA_TYPE", S), ("TYPE_NAME", V), ("COLUMN_SIZE", I),
                       ("BUFFER_LENGTH", I), ("DECIMAL_DIGITS", S), ("PSEUDO_COLUMN", S)],
    "Procedures": [("PROCEDURE_CAT", V), ("PROCEDURE_SCHEM", V), ("PROCEDURE_NAME", V), ("NUM_INPUT_PARAMS", I),
                   ("NUM_OUTPUT_PARAMS", I), ("NUM_RESULT_SETS", I), ("REMARKS", V), ("PROCEDURE_TYPE", S)],
    "ProcedureColumns": [("PROCEDURE_CAT", V), ("PROCEDURE_SCHEM", V), ("PROCEDURE_NAME", V), ("COLUMN_NAME", V),
                         ("COLUMN_TYPE", S), ("DATA_TYPE", S), ("TYPE_NAME", V), ("COLUMN_SIZE", I),
                         ("BUFFER_LENGTH", I), ("DECIMAL_DIGITS", S), ("NUM_PREC_RADIX", S), ("NULLABLE", S),
                         ("REMARKS", V), ("COLUMN_DEF", V), ("SQL_DATA_TYPE", S), ("SQL_DATETIME_SUB", S),
                         ("CHAR_OCTET_LENGTH", I), ("ORDINAL_POSITION", I), ("IS_NULLABLE", V)],
}
# ODBC 2 names, and how many of the columns ODBC 2 has.
ODBC2_NAMES = {"TABLE_CAT": "TABLE_QUALIFIER", "TABLE_SCHEM": "TABLE_OWNER", "PKTABLE_CAT": "PKTABLE_QUALIFIER",
               "PKTABLE_SCHEM": "PKTABLE_OWNER", "FKTABLE_CAT": "FKTABLE_QUALIFIER",
               "FKTABLE_SCHEM": "FKTABLE_OWNER", "PROCEDURE_CAT": "PROCEDURE_QUALIFIER",
               "PROCEDURE_SCHEM": "PROCEDURE_OWNER", "COLUMN_SIZE": "PRECISION", "BUFFER_LENGTH": "LENGTH",
               "DECIMAL_DIGITS": "SCALE", "NUM_PREC_RADIX": "RADIX"}
ODBC2_OWN = {"Statistics": {"ORDINAL_POSITION": "SEQ_IN_INDEX", "ASC_OR_DESC": "COLLATION"}}
ODBC2_COUNT = {"Columns": 12, "ForeignKeys": 13, "ProcedureColumns": 13}


def catalog_columns(name, version):
    columns = CATALOG_COLUMNS[name]
    if version >= 3:
        return list(columns)
    own = ODBC2_OWN.get(name, {})
    out = [(own.get(c, ODBC2_NAMES.get(c, c)), t) for c, t in columns]
    return out[: ODBC2_COUNT.get(name, len(out))]


def split_statements(sql):
    """The statements of a text separated by ";" (quotes, comments and
    trigger bodies as SQLite reads them); a text of one gives itself."""
    import sqlite3
    out, start = [], 0
    for i, c in enumerate(sql):
        if c == ";" and sqlite3.complete_statement(sql[start:i + 1]):
            out.append(sql[start:i + 1])
            start = i + 1
    tail = sql[start:]
    if tail.strip() and not tail.strip().startswith("--"):
        out.append(tail)
    parts = [x for x in out if x.strip().rstrip(";").strip()]
    return parts if len(parts) > 1 else [sql]


def batch_of(sql, values):
    """[(statement, its parameter values)] of a text: each statement binds
    the markers of its own text, in order."""
    parts = split_statements(sql)
    if len(parts) == 1:
        return [(sql, values)]
    out, at = [], 0
    values = list(values or [])
    for part in parts:
        n = count_markers(part)
        out.append((part, values[at:at + n]))
        at += n
    return out


def count_markers(sql):
    """The "?" markers outside literals, quoted names and comments, as SQLite binds them."""
    n, i, text = 0, 0, sql or ""
    while i < len(text):
        c = text[i]
        if c in "'\"":
            end = text.find(c, i + 1)
            while end != -1 and end + 1 < len(text) and text[end + 1] == c:
                end = text.find(c, end + 2)
            i = len(text) if end == -1 else end + 1
            continue
        if text.startswith("--", i):
            end = text.find("\n", i)
            i = len(text) if end == -1 else end + 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end == -1 else end + 2
            continue
        if c == "?":
            n += 1
        i += 1
    return n


def select_items(sql):
    """The expressions of a SELECT's result columns as written (aliases
    left off), or None when the text is no plain SELECT list."""
    m = re.match(r"\s*SELECT\s+(?:(?:ALL|DISTINCT)\s+)?", sql or "", re.I)
    if m is None:
        return None
    items, depth, start, i, text = [], 0, m.end(), m.end(), sql
    while i <= len(text):
        c = text[i] if i < len(text) else ","
        if c in "'\"":
            end = text.find(c, i + 1)
            if end == -1:
                return None
            i = end + 1
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif depth == 0 and (i == len(text) or c == "," or
                             re.match(r"(?:FROM|WHERE|GROUP|ORDER|LIMIT|UNION|EXCEPT|INTERSECT|WINDOW)\b", text[i:], re.I)
                             and re.match(r"\s", text[i - 1])):
            items.append(text[start:i].strip())
            if c != ",":
                break
            start = i + 1
        i += 1
    out = []
    for item in items:
        alias = re.match(r"(.*?)\s+(?:AS\s+)?(?:[A-Za-z_]\w*|\"[^\"]*\")$", item, re.I | re.S)
        out.append(alias.group(1) if alias and not re.search(r"[-+*/%(]\s*$|^\s*$", alias.group(1)) else item)
    return out


ARITHMETIC = re.compile(r"\s*(?:(?P<marker>\?\d*|[:@$][A-Za-z_]\w*)|(?P<number>(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)"
                        r"|(?P<op>[-+*/%])|[()])")


def arithmetic_type(expression):
    """The type of an arithmetic expression of markers and numbers (no
    other term, at least one of each and an operator), as a server infers
    an untyped marker from the number it meets: INTEGER, DOUBLE when a
    real is in it; None for any other expression."""
    at, seen, text = 0, set(), (expression or "").strip()
    real = False
    while at < len(text):
        m = ARITHMETIC.match(text, at)
        if m is None or m.end() == at:
            return None
        for kind in ("marker", "number", "op"):
            if m.group(kind):
                seen.add(kind)
        if m.group("number") and re.search(r"[.eE]", m.group("number")):
            real = True
        at = m.end()
    if seen != {"marker", "number", "op"}:
        return None
    return DOUBLE if real else INTEGER


def declared_columns(db, sql):
    """Declared types of the columns of a SELECT over one table, by name (upper case)."""
    m = re.search(r"\bFROM\s+([A-Za-z_][A-Za-z0-9_]*)", sql or "", re.IGNORECASE)
    if m is None:
        return {}
    try:
        info = db.execute("PRAGMA table_info(%s)" % m.group(1)).fetchall()
    except Exception:
        return {}
    return {row[1].upper(): row[2] for row in info}


class Declarations:
    """The declared types of a statement's result columns, as SQLite's own
    column_decltype gives them, from a connection of its own to the
    database file (it sees the committed schema)."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.db = None
        try:
            lib = ctypes.CDLL(ctypes.util.find_library("sqlite3") or "libsqlite3.so.0")
            lib.sqlite3_open_v2.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_int,
                                            ctypes.c_char_p]
            lib.sqlite3_prepare_v2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_char_p)]
            lib.sqlite3_column_count.argtypes = [ctypes.c_void_p]
            lib.sqlite3_column_decltype.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.sqlite3_column_decltype.restype = ctypes.c_char_p
            lib.sqlite3_stmt_readonly.argtypes = [ctypes.c_void_p]
            lib.sqlite3_finalize.argtypes = [ctypes.c_void_p]
            db = ctypes.c_void_p()
            if lib.sqlite3_open_v2(path.encode(), ctypes.byref(db), 2, None) == 0:  # read and write, no create
                self.lib, self.db = lib, db
        except (OSError, AttributeError):
            self.db = None

    def of(self, sql):
        """(declared types or None per column, read only) of the text's
        first statement, or None when SQLite cannot prepare it here."""
        if self.db is None:
            return None
        data = (sql or "").encode("utf-8")
        with self.lock:
            stmt = ctypes.c_void_p()
            if self.lib.sqlite3_prepare_v2(self.db, data, len(data), ctypes.byref(stmt), None) != 0 or not stmt:
                if stmt:
                    self.lib.sqlite3_finalize(stmt)
                return None
            try:
                n = self.lib.sqlite3_column_count(stmt)
                types = [self.lib.sqlite3_column_decltype(stmt, i) for i in range(n)]
                return [t.decode("utf-8", "replace") if t else None for t in types], bool(
                    self.lib.sqlite3_stmt_readonly(stmt))
            finally:
                self.lib.sqlite3_finalize(stmt)


def column_types(declared, names, rows):
    """Each result column's type: its declaration's, else its values'."""
    out = []
    for i, name in enumerate(names):
        t = declared_type(declared[i]) if declared and i < len(declared) else None
        out.append(t or value_type([r[i] for r in rows if i < len(r)]))
    return out


def octets(t):
    """(display size, length in bytes in the client's encoding) of a column type."""
    sql, _, size, digits = t
    if sql in CHAR_TYPES:
        return size, size if sql == -1 else min(size * bytes_per_char(), LIMIT)
    if sql in BINARY_TYPES:
        return min(size * 2, LIMIT) if sql != -4 else LIMIT, size
    fixed = {-7: (1, 1), -6: (4, 1), 5: (6, 2), 4: (11, 4), -5: (20, 8), 7: (14, 4), 6: (24, 8), 8: (24, 8),
             91: (10, 6), 92: (8, 6), 93: (size, 16)}
    if sql in fixed:
        return fixed[sql]
    return size + 2, size + 2  # decimals: sign and point


def column_flags(t, nullable):
    """The description's attribute flags: nullable (bit 0), signed numbers,
    case-sensitive searchable text, never auto-unique."""
    f = 0x200 | (0x1 if nullable else 0)
    if t[0] in CHAR_TYPES:
        f |= 0x4 | (0x18 if t[0] != -1 else 0x10)
    elif t[0] in BINARY_TYPES or t[0] in (91, 92, 93):
        f |= 0x8 if t[0] != -4 else 0
    else:
        f |= 0x40 | 0x8
    return f


def catalog_type(declared):
    """(SQL type, type name, size, decimal digits, radix, octet length,
    datetime subcode) of a table's column for the catalog: a column whose
    values give its type is long text."""
    t = declared_type(declared) or (DOUBLE if declared and declared.strip() else LONGVARCHAR)
    sql, name, size, digits = t
    numeric = sql not in CHAR_TYPES and sql not in BINARY_TYPES and sql not in (91, 92, 93)
    sub = {91: 1, 92: 2, 93: 3}.get(sql)
    return (sql, name, size, digits if numeric or sql == 93 else None, 10 if numeric else None, octets(t)[1], sub)


def put_column(o, c):
    """(name, column type, table)."""
    name, t, table = c
    display, length = octets(t)
    o.u32(display).u32(length).u32(column_flags(t, True)).u16(t[0]).u32(t[2]).u16(t[3]).u16(1)
    o.string(name).string(name).string(table).string(t[1]).string("")


FK_RULES = {"CASCADE": 0, "RESTRICT": 1, "SET NULL": 2, "NO ACTION": 3, "SET DEFAULT": 4}
ESCAPE = "\\"


def put_diag(o, d):
    o.string(d[0]).u32(d[1]).string(d[2])


def sql_state(x):
    import sqlite3
    text = str(x)
    if isinstance(x, sqlite3.IntegrityError):
        return "23000"
    if "no such table" in text:
        return "S0002"
    if "no such column" in text:
        return "S0022"
    if "syntax error" in text or "incomplete input" in text or "unrecognized token" in text:
        return "37000"
    return "S1000"


def sql_native(x):
    return int(getattr(x, "sqlite_errorcode", None) or 1)


# The information block's defaults: a transactional engine (DDL and DML in
# transactions), serializable isolation only (SQLite's), and cursors that
# a commit or a rollback closes (prepared statements stay prepared).
CONNECT_DEFAULT_INFO = {17: "sqlengine", 18: "08.10", 46: 2, 26: 8, 72: 8, 23: 1, 24: 1}
SERIALIZABLE = 8


def scratch_folder():
    """A folder of this engine's own for its database file; those that
    engines no longer running left behind go first."""
    base = tempfile.gettempdir()
    for name in os.listdir(base):
        m = re.match(r"sqlengine-(\d+)-", name)
        if not m or int(m.group(1)) == os.getpid():
            continue
        try:
            os.kill(int(m.group(1)), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(base, name), ignore_errors=True)
        except OSError:
            pass
    return tempfile.mkdtemp(prefix="sqlengine-%d-" % os.getpid(), dir=base)


# --- the engine ---------------------------------------------------------------


class Dropped(Exception):
    """The connection ended (by the peer or by a scripted fault)."""


class Session:
    """A resumable session: it outlives its TCP connection."""

    def __init__(self, sid, sequence):
        self.id = sid
        self.received = sequence
        self.sent = sequence
        self.pending = None  # the reply of the last request, until delivered
        self.answered = {}  # sequence -> reply message, for a resent request


class Engine:
    def __init__(self, wire, script, record_path, scratch=None):
        self.wire = wire
        self.lock = threading.Lock()
        self.record_lock = threading.Lock()
        self.record = open(record_path, "a", encoding="utf-8", buffering=1) if record_path else None
        self.sessions = {}
        self.next_session = 1
        self.next_stmt = 1
        self.next_conn = 1
        self.next_hdbc = 1
        self.db = None
        # One database file in a scratch folder of the engine's own, in WAL
        # mode: each protocol connection has a connection of its own to it
        # (its own transaction), and a reader beside another connection's
        # open transaction reads the committed rows.
        self.scratch = scratch or scratch_folder()
        self.db_path = os.path.join(self.scratch, "sqlengine.db")
        self.db_lock = threading.Lock()  # the engine's own connection (scripts, dumps)
        self.database()
        self.declarations = Declarations(self.db_path)
        self.results = {}  # statement -> {"columns": [...], "rows": [...]} of its last result
        self.set_script(script)

    def set_script(self, script):
        if not isinstance(script, dict):
            raise ValueError("script: not an object")
        faults = {}
        for key, value in (script.get("procedures") or {}).items():
            if not isinstance(value, dict):
                raise ValueError("script: procedure %s is not an object" % key)
            faults[self.wire.proc_id(key)] = dict(value)
        mode = script.get("mode", "IF NEEDED")
        if mode not in MODES:
            raise ValueError("script: mode must be NEVER, ALWAYS or IF NEEDED")
        table = bytes.fromhex(script.get("handshake_table", "00" * 56))
        if len(table) != 56:
            raise ValueError("script: handshake_table must be 56 bytes")
        with self.lock:
            self.script = script
            self.faults = faults
            self.mode = MODES[mode]
            self.level = int(script.get("level", 2))
            self.table = table
        sql = script.get("sql")
        if sql:
            db = self.database()
            with self.db_lock:
                for statement in sql:
                    db.execute(statement)

    def database(self):
        with self.db_lock:
            if self.db is None:
                self.db = self.open_database()
                self.db.execute("PRAGMA journal_mode=WAL")
            return self.db

    def open_database(self):
        import sqlite3
        db = sqlite3.connect(self.db_path, isolation_level=None, check_same_thread=False, timeout=5)
        db.execute("PRAGMA synchronous=OFF")  # a test's database: no need to outlive a crash
        return db

    def cleanup(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def dump(self):
        db = self.database()
        with self.db_lock:
            return "\n".join(db.iterdump())

    def result(self, statement):
        with self.lock:
            r = self.results.get(int(statement))
            return None if r is None else {"columns": r["columns"], "rows": r["rows"]}

    def note(self, entry):
        if self.record is None:
            return
        entry["time"] = round(time.time(), 3)
        with self.record_lock:
            self.record.write(json.dumps(entry, sort_keys=True) + "\n")

    def fault(self, proc, kind=None):
        """The script entry for a request, counting its uses ("times")."""
        with self.lock:
            keys = (["%d.%d" % (proc, kind)] if kind is not None else []) + [str(proc)]
            for k in keys:
                f = self.faults.get(k)
                if f is None:
                    continue
                times = f.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    f["times"] = times - 1
                return f
            return {}

    def hello_text(self):
        s = self.script
        if "hello_text" in s:
            text = s["hello_text"]
        else:
            text = ""
            if s.get("resume", True):
                text += "Server string for VELT version 1"
            if s.get("encryption", True):
                text += " Wire Encryption version 1"
        raw = bytes(int(s.get("hello_offset", 1))) + text.encode("latin-1")
        return (raw + bytes(self.wire.hello))[: self.wire.hello]


class Connection:
    def __init__(self, engine, sock, number):
        self.e = engine
        self.w = engine.wire
        self.sock = sock
        self.number = number
        self.cipher = None
        self.session = None
        self.early = b""  # the start of a first frame read while looking for a token
        self.diags = []  # records for procedure 12: (state, native, text)
        self.db = None  # this connection's own connection to the database
        self.autocommit = True
        self.odbc_version = 3
        self.options = {}  # connection attributes and options set (19 answers them)
        self.statements = {}  # statement -> {"attrs": {...}, "cursor": name}

    # -- raw I/O

    def read(self, count):
        data = bytearray()
        while len(data) < count:
            try:
                chunk = self.sock.recv(min(count - len(data), 1 << 20))
            except OSError:
                chunk = b""
            if not chunk:
                raise Dropped()
            data += chunk
        return bytes(data)

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            raise Dropped()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def note(self, entry):
        entry["conn"] = self.number
        self.e.note(entry)

    # -- the exchange

    def run(self):
        set_codec("utf-8")  # until a connect text declares another
        try:
            self.greet()
            while True:
                self.serve(self.read_frame())
        except Dropped:
            pass
        finally:
            self.end_database()
            self.close()

    def greet(self):
        e = self.e
        hello = self.read(self.w.hello)
        text = hello.split(b"\0", 1)[0].decode("latin-1")
        self.note({"kind": "hello", "hex": hello.hex(), "text": text})
        s = e.script
        h = s.get("hello") or {}
        if h.get("delay"):
            time.sleep(h["delay"] / 1000.0)
        if h.get("send", True) is False:
            while True:  # accepted, never answered: hold until the client goes
                self.read(1)
        if h.get("close"):
            raise Dropped()
        ours = e.hello_text()
        self.send(ours)
        if b" Wire Encryption version 1" not in ours[1:].split(b"\0", 1)[0]:
            return
        # The client negotiates when offered encryption: a token length
        # first. A plain frame's magic instead means it did not.
        head = self.read(4)
        if struct.unpack(">I", head)[0] == self.w.magic:
            self.early = head
            return
        length = struct.unpack(">I", head)[0]
        if length > self.w.token_cap:
            self.note({"kind": "bad", "hex": head.hex(), "why": "token length %d" % length})
            raise Dropped()
        token = self.read(length)
        self.note({"kind": "token", "hex": token.hex()})
        hs = s.get("handshake") or {}
        if "refuse" in hs:
            answer, negotiated, key = struct.pack("<HH", 0, int(hs["refuse"])) + bytes(24), None, None
        else:
            answer, negotiated, key = accept_handshake(token, e.mode, e.level, e.table)
        self.send(struct.pack(">I", len(answer)) + answer)
        if negotiated is None:
            while True:  # refused: the client ends the connection
                self.read(1)
        if negotiated:
            self.cipher = BlowfishEcb(key)

    def read_frame(self):
        """One frame: (message bytes, record entry)."""
        head = self.early + self.read(4 - len(self.early)) if len(self.early) < 4 else self.early
        self.early = b""
        if self.cipher is not None:
            if head != b"QXEC":
                self.note({"kind": "bad", "hex": head.hex(), "why": "magic"})
                raise Dropped()
            n = struct.unpack(">I", self.read(4))[0]
            if n < 8 or n % 8 or n > self.w.cap + 32:
                self.note({"kind": "bad", "hex": head.hex(), "why": "encrypted length %d" % n})
                raise Dropped()
            body = self.read(n)
            frame = self.cipher.open(body)
            entry = {"kind": "frame", "encrypted": True, "hex": (head + struct.pack(">I", n) + body).hex()}
            if frame is None:
                entry["why"] = "padding"
                self.note(entry)
                raise Dropped()
            entry["decrypted"] = frame.hex()
            if len(frame) < 16 or struct.unpack_from(">I", frame)[0] != self.w.magic:
                entry["why"] = "inner frame"
                self.note(entry)
                raise Dropped()
            message = frame[16:]
        else:
            if struct.unpack(">I", head)[0] != self.w.magic:
                self.note({"kind": "bad", "hex": head.hex(), "why": "magic"})
                raise Dropped()
            rest = self.read(12)
            length = struct.unpack_from(">I", rest, 8)[0]
            if length < self.w.header or length > self.w.cap:
                self.note({"kind": "bad", "hex": (head + rest).hex(), "why": "length %d" % length})
                raise Dropped()
            message = self.read(length)
            entry = {"kind": "frame", "encrypted": False, "hex": (head + rest + message).hex()}
        if len(message) < self.w.header:
            entry["why"] = "short message"
            self.note(entry)
            raise Dropped()
        length, proc, seq, seq2, fmt = struct.unpack_from(">IIHHH", message)
        entry.update({"length": length, "procedure": proc, "sequence": seq, "sequence2": seq2, "format": fmt,
                      "message": message.hex()})
        return message, entry

    # -- replies

    def reply_message(self, message, rc, body):
        proc, seq = struct.unpack_from(">IH", message, 4)
        m = bytearray(struct.pack(">IIHhH", 0, proc, seq, rc, 4)) + body
        struct.pack_into(">I", m, 0, len(m))
        return bytes(m)

    def wire_bytes(self, reply, f):
        """The frame as it goes out, with the script's frame faults."""
        reply = bytearray(reply)
        if f.get("extra"):
            reply += b"\0"
            struct.pack_into(">I", reply, 0, len(reply))
        if "message_length" in f:
            struct.pack_into(">I", reply, 0, int(f["message_length"]) & 0xFFFFFFFF)
        frame = bytearray(struct.pack(">IIHHI", self.w.magic, len(reply) + 16, 0, 0, len(reply))) + reply
        if self.cipher is None:
            if "length" in f:  # the message length the reader trusts
                struct.pack_into(">I", frame, 16, int(f["length"]) & 0xFFFFFFFF)
            if f.get("magic") is not None:
                struct.pack_into(">I", frame, 0, int(f["magic"]) & 0xFFFFFFFF)
            return bytes(frame)
        body = self.cipher.seal(frame)
        head = bytearray(b"QXEC" + struct.pack(">I", len(body)))
        if "length" in f:
            struct.pack_into(">I", head, 4, int(f["length"]) & 0xFFFFFFFF)
        if f.get("magic") is not None:
            struct.pack_into(">I", head, 0, int(f["magic"]) & 0xFFFFFFFF)
        return bytes(head) + body

    def deliver(self, reply, f, seq):
        data = self.wire_bytes(reply, f)
        if f.get("close") == "before":
            raise Dropped()
        cut = f.get("cut")
        if f.get("close") == "during" and cut is None:
            cut = len(data) // 2
        if cut is not None:
            self.send(data[: int(cut)])
        else:
            self.send(data)
            if self.session is not None and seq is not None:
                with self.e.lock:
                    self.session.sent = seq
                    self.session.pending = None
        die = f.get("die")
        if die == "kill":
            os.kill(os.getpid(), signal.SIGKILL)
        elif die == "exit":
            os._exit(int(f.get("exit_code", 3)))
        if cut is not None and f.get("then", "close") == "close":
            raise Dropped()
        if f.get("close") == "after":
            raise Dropped()

    def wait(self, milliseconds):
        """A scripted delay; frames arriving meanwhile are recorded (keep-alives)."""
        import select
        deadline = time.monotonic() + milliseconds / 1000.0
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.sock], [], [], left)
            if r:
                message, entry = self.read_frame()
                self.serve(message, entry, nested=True)

    def serve(self, frame, entry=None, nested=False):
        if entry is None:
            frame, entry = frame
        message = frame
        proc, seq = entry["procedure"], entry["sequence"]
        if proc == self.w.reconnect:
            self.reconnect(message, entry)
            return
        if nested:
            self.note(entry)
            self.e.note({"kind": "error", "conn": self.number, "why": "request while one is pending"})
            raise Dropped()
        s = self.session
        if s is not None:
            with self.e.lock:
                again = s.answered.get(seq) if seq == s.received else None
            if again is not None:  # a resend of what was executed already
                entry["resent"] = True
                self.note(entry)
                self.deliver(again, {}, seq)
                return
        f = self.e.fault(proc)
        decoded, why = self.decode(proc, message)
        if why is not None:
            entry["decode_error"] = why
        elif proc == self.w.procs.get("Connect"):
            entry["decoded"] = describe(decoded[1:4])
            entry["connect_text"] = decoded[4][2:].decode("latin-1")
        else:
            entry["decoded"] = describe(decoded)
        if f.get("drop") == "before":
            entry["executed"] = False
            self.note(entry)
            raise Dropped()
        self.note(entry)
        rc, body = self.execute(proc, message, f, decoded, why)
        reply = self.reply_message(message, rc, body)
        if s is not None:
            with self.e.lock:
                s.received = seq
                s.pending = reply
                s.answered = {seq: reply}
        if f.get("delay"):
            self.wait(float(f["delay"]))
        if f.get("drop"):
            raise Dropped()  # the session keeps the reply for the resume
        self.deliver(reply, f, seq)

    def decode(self, proc, message):
        """The request's values by its procedure's layout: (values, None) or (None, why)."""
        layout = REQUESTS.get(self.w.names.get(proc))
        if layout is None:
            return None, "no layout for procedure %d" % proc
        rows = 1
        if len(message) >= self.w.header + 4:
            # Parameter sets: the statement's paramset size (attribute 22)
            # says how many rows each value carries.
            handle = struct.unpack(">I", message[self.w.header:self.w.header + 4])[0]
            size = plain(self.statements.get(handle, {}).get("attrs", {}).get(22, 1))
            rows = size if isinstance(size, int) and size > 1 else 1
        r = Reader(message, self.w.header, rows)
        try:
            values = layout(r)
        except (Bad, struct.error, UnicodeDecodeError) as x:
            return None, str(x)
        if r.left():
            return None, "%d bytes after the last value" % r.left()
        return values, None

    def execute(self, proc, message, f, v=None, why=None):
        if "reply" in f:
            return int(f.get("rc", 0)), bytes.fromhex(f["reply"])
        name = self.w.names.get(proc)
        if why is not None:
            self.diags.append(("08S01", -1, "[sqlengine] request does not decode: " + why))
            return -20, b""
        rc = int(f.get("rc", -16 if name in ("MoreResults", "MoreResultsMP") else 0))
        o = Out()
        s = self.e.script
        if name == "AllocStmt":
            with self.e.lock:
                handle = self.e.next_stmt
                self.e.next_stmt += 1
            self.statements[handle] = {"attrs": {}, "cursor": None}
            return rc, o.u32(handle).bytes()
        if name == "Disconnect":
            self.end_database()
            return rc, b""
        if name in ("SetConnectOption", "SetConnectAttr"):
            done = self.set_connect(v[1], v[2])
            return int(f.get("rc", done)), b""
        if name == "Transact":
            done = self.transact(v[1])
            return int(f.get("rc", done)), b""
        if name == "Cancel":
            # Nothing runs here that a cancel could stop; the record shows
            # the identifier it named.
            return rc, b""
        if name == "FreeStmt":
            st = self.statement(v[0])
            if v[1] in (0, 1):
                st.pop("pending", None)  # a closed statement waits for no data
                with self.e.lock:
                    self.e.results.pop(v[0], None)
            if v[1] == 1:
                self.statements.pop(v[0], None)
            return rc, b""
        if name in ("SetStmtOption", "SetStmtAttr"):
            return self.set_stmt(v, f, rc)
        if name == "SetCursorName":
            self.statement(v[0])["cursor"] = v[1]
            return rc, b""
        if name in CATALOG_COLUMNS:
            return self.catalog(name, v, rc)
        if name == "Connect":
            return self.connect(v, f)
        if name == "Error":
            records = self.diags + [(d.get("state", "S1000"), int(d.get("native", 0)), d.get("text", ""))
                                    for d in (s.get("errors") or [])]
            self.diags = []
            return rc, o.array(records, put_diag).u16(len(records)).bytes()
        if name in ("ExecDirect", "ExecDirect2"):
            return self.exec_direct(v[1], name == "ExecDirect2", f, v[0], v[2], outs=v[3])
        if name in ("Execute", "Execute2"):
            st = self.statement(v[0])
            if st.get("prepared") is None:  # nothing prepared: nothing runs
                o.u32(-1).u32(0)
                if name == "Execute2":
                    o.u16(0).u16(0).u32(0).block(b"")
                return rc, o.bytes()
            return self.exec_direct(st["prepared"], name == "Execute2", f, v[0], v[1], prepared=True, outs=v[2])
        if name == "Prepare":
            return self.prepare(v, f)
        if name == "ParamData":
            return self.param_data(v, f)
        if name == "PutLongData":
            return self.put_long_data(v, f)
        if name in ("GetConnectOption", "GetStmtAttr", "GetInfo"):
            options = s.get("options") or {}
            key = str(v[1])
            if name == "GetInfo":
                info = dict(CONNECT_DEFAULT_INFO)
                info.update({16: "main", 47: getattr(self, "uid", "") or ""})
                info.update({int(k): x for k, x in (s.get("info") or {}).items()})
                value = options.get(key, info.get(v[1], 0))
            elif key in options:  # the script's answer wins
                value = options[key]
            elif name == "GetConnectOption" and v[1] in self.options:
                value = plain(self.options[v[1]])
            elif name == "GetConnectOption" and v[1] == 108:
                value = SERIALIZABLE
            elif name == "GetStmtAttr" and v[1] in self.statement(v[0])["attrs"]:
                value = plain(self.statement(v[0])["attrs"][v[1]])
            else:
                value = options.get(key, 0)
            o.u32(1).value(value)
            if name == "GetInfo":
                o.u32(len(value) if isinstance(value, str) else 4)
            return rc, o.bytes()
        if name == "GetLongData":
            return self.get_long_data(v, f)
        if name in ("MoreResultsMP", "MoreResults"):
            return self.more_results(v, f, name == "MoreResultsMP")
        if name == "ParamData":
            return rc, o.u32(0).bytes()
        if name in ("ExtendedFetch", "FetchScroll"):
            return self.fetch(v, f, name == "FetchScroll")
        if name == "BulkOperations":
            return self.bulk(v, f)
        if name == "SetPos":
            return self.set_pos(v, f)
        return rc, b""

    def database(self):
        if self.db is None:
            self.db = self.e.open_database()
        return self.db

    def end_database(self):
        """The connection's end: an open transaction is rolled back."""
        if self.db is None:
            return
        try:
            if self.db.in_transaction:
                self.db.execute("ROLLBACK")
        except Exception:
            pass
        self.db.close()
        self.db = None

    def statement(self, handle):
        """A statement of this connection; one it never allocated is made on first use."""
        return self.statements.setdefault(handle, {"attrs": {}, "cursor": None})

    def run_sql(self, sql, params=()):
        """(description, rows, count) of a statement on this connection's
        database; the count is the rows a data-changing statement changed,
        0 for any other."""
        db = self.database()
        if not self.autocommit and not db.in_transaction:
            db.execute("BEGIN")
        cur = db.execute(sql, params)
        rows = cur.fetchall() if cur.description else []
        return cur.description or [], rows, 0 if cur.description else max(cur.rowcount, 0)

    def fail_sql(self, x):
        self.diags.append((sql_state(x), sql_native(x), "[sqlengine] " + str(x)))
        return -20, b""

    def set_connect(self, attribute, value):
        if attribute == 102:  # autocommit
            on = bool(plain(value))
            if on and not self.autocommit and self.db is not None:
                if self.db.in_transaction:
                    self.db.execute("COMMIT")
            self.autocommit = on
        self.options[attribute] = value  # any other attribute is kept as it came
        return 0

    def transact(self, completion):
        import sqlite3
        if completion not in (0, 1):
            self.diags.append(("S1012", -1, "[sqlengine] completion type %d" % completion))
            return -20
        db = self.database()
        try:
            if db.in_transaction:
                db.execute("COMMIT" if completion == 0 else "ROLLBACK")
        except sqlite3.Error as x:
            return self.fail_sql(x)[0]
        # A commit or a rollback closes this connection's cursors, as the
        # information block says (23, 24: close); prepared texts stay.
        with self.e.lock:
            for handle in self.statements:
                if self.e.results.pop(handle, None) is not None:
                    self.statements[handle]["closed"] = True
        for st in self.statements.values():
            st["cursor_at"] = -1
            st.pop("more", None)
        return 0

    def call_form(self, sql, params, values, outs):
        """(SQL to run, its parameters, output descriptors) of a procedure
        call the script defines, or None for any other text."""
        m = CALL_FORM.match(sql or "")
        calls = self.e.script.get("calls") or {}
        if m is None or m.group(2) not in calls:
            return None
        body = calls[m.group(2)]
        by_number = {}
        for record, value in zip((params or ("list", 0, None))[2] or [], values):
            by_number[record[1]] = value
        wanted = [int(n) for n in re.findall(r"\?(\d+)", body)]
        count = max(wanted) if wanted else body.count("?")
        bound = tuple(by_number.get(i + 1) for i in range(count))
        described = [r for r in ((outs or ("list", 0, None))[2] or [])]
        return body, bound, described

    def output_lists(self, outs, row):
        """The reply's output lists: one, with each output descriptor's value
        from the call's first row (column i for parameter i)."""
        if not outs:
            return None
        out = []
        for record in outs:
            number, ptype, sql_type, size, digits, room, value = record[1:8]
            x = row[number - 1] if row is not None and 0 < number <= len(row) else None
            out.append((number, ptype, sql_type, size, digits, room, value[1], x))
        return out

    def put_outputs(self, o, out):
        if out is None:
            return o.u32(-1)
        o.u32(1).u16(len(out))
        return o.array(out, put_out_param)

    def first_rows(self, statement, rows, types):
        """The first-rows block of 49 and 50: status (-16 when no row
        follows), value count, a u32, the values (each in the wire form in
        which the driver takes its column); the cursor then stands on the
        last row sent. As many rows as the block holds (two), fewer when the
        script says ("first_rows"); none for a result with long columns,
        whose values travel by procedure 21, nor past a row the script gives
        an error status."""
        wanted = max(0, min(int(self.e.script.get("first_rows", 2)), 2))
        if is_long(types) or any(len(r) != len(types) for r in rows[:wanted]):
            wanted = 0
        errors = self.row_errors()
        sent = []
        for i, row in enumerate(rows[:wanted]):
            if i + 1 in errors:
                break
            sent.append(row)
        if not sent:
            # A result without rows says so: no row follows, no fetch needed.
            if wanted > 0 and not rows:
                if statement is not None:
                    st = self.statement(statement)
                    st["cursor_at"] = -1
                    st["rowset"] = 1
                return Out().u16(-16).u16(0).u32(0).block(b"").bytes()
            return Out().u16(0).u16(0).u32(0).block(b"").bytes()
        data = b"".join(wire_value(transfer_ctype(t), conform(x, t)) for row in sent for x, t in zip(row, types))
        status = -16 if len(rows) <= len(sent) else 0
        if statement is not None:
            st = self.statement(statement)
            st["cursor_at"] = len(sent) - 1
            st["rowset"] = 1
        return Out().u16(status).u16(sum(len(r) for r in sent)).u32(0).block(data).bytes()

    def row_errors(self):
        """The rows (1-based) that the script gives an error status."""
        return {int(x) for x in (self.e.script.get("row_errors") or [])}

    def describe(self, sql, described, rows):
        """The column types of a result: declarations from SQLite, else the
        PRAGMA of the one table read, else the values."""
        names = [d[0] for d in described]
        found = self.e.declarations.of(sql)
        if found is not None and len(found[0]) == len(names):
            declared = found[0]
        else:
            by_name = declared_columns(self.database(), sql)
            declared = [by_name.get(n.upper()) for n in names]
        return column_types(declared, names, rows)

    def exec_direct(self, sql, second, f, statement=None, params=None, prepared=False, values=None, outs=None):
        import sqlite3
        try:
            values, later = (values, []) if values is not None else param_values(params)
        except Bad as x:
            self.diags.append(("07006", -1, "[sqlengine] " + str(x)))
            return -20, b""
        call = self.call_form(sql, params, values, outs) if not later else None
        if call is not None:
            try:
                _, rows, _ = self.run_sql(call[0], call[1])
            except (sqlite3.Error, ValueError) as x:
                return self.fail_sql(x)
            out = self.output_lists(call[2], rows[0] if rows else None)
            o = Out()
            if not prepared:
                o.u32(-1).u16(0).u32(-1).u16(0)
            self.put_outputs(o, out).u32(0)
            if second:
                o.u16(0).u16(0).u32(0).block(b"")
            if not prepared:
                o.u16(0)
            return int(f.get("rc", 0)), o.bytes()
        if later:
            # Data at execution: the statement runs once ParamData has
            # collected every piece.
            self.statement(statement)["pending"] = {"sql": sql, "values": values, "later": later, "current": None,
                                                    "second": second, "prepared": prepared}
            o = Out()
            if not prepared:
                o.u32(-1).u16(0).u32(-1).u16(0)
            o.u32(-1).u32(0)
            if second:
                o.u16(0).u16(0).u32(0).block(b"")
            if not prepared:
                o.u16(0)
            return -15, o.bytes()
        setting = re.match(r"\s*SET\s+(DECIMALSEPARATORCOMMA|DATETIMEMILLISECONDS)\s+(\w+)\s*$", sql or "", re.I)
        if setting and statement is not None:
            # A client setting: the statement's options 1154 and 1155.
            word = setting.group(2).upper()
            value = 1 if word == "ON" else int(word) if word.isdigit() else 0
            option = 1154 if setting.group(1).upper().startswith("DEC") else 1155
            self.statement(statement)["attrs"][option] = value
            sql = ""  # nothing for SQLite to run
        # A text of several statements: the first runs now, each next one
        # at the next-result request, with the markers of its own text.
        batch = batch_of(sql or "", values)
        first_sql, first_values = batch[0]
        try:
            described, rows, count = self.run_many(first_sql, first_values, self.ignored_sets(statement))
        except (sqlite3.Error, ValueError) as x:
            return self.fail_sql(x)
        st = self.statement(statement) if statement is not None else {}
        types = []
        if described:
            types = st.get("described") if prepared and st.get("described") else None
            if types is None or len(types) != len(described):
                types = self.describe(first_sql, described, rows)
            misfit = integer_misfit(rows, types)
            if misfit is not None:
                # A column described as an integer holds integers: a value
                # it cannot hold is refused, as a server refuses it.
                self.diags.append(("22003", 1, "[sqlengine] %r is out of range for the column's type %s" % misfit))
                return -20, b""
        if statement is not None:
            self.keep_result(statement, first_sql, first_values, described, rows, types)
            st["more"] = batch[1:]
        block = self.first_rows(statement, rows, types) if second and described else b""
        if second and not described:
            block = Out().u16(0).u16(0).u32(0).block(b"").bytes()
        if prepared:
            o = Out().u32(-1).u32(count)
            o.b += block
            return int(f.get("rc", 0)), o.bytes()
        columns = [(d[0], t, "") for d, t in zip(described, types)]
        o = Out().array(columns, put_column).u16(len(columns)).u32(-1).u16(0).u32(-1).u32(count)
        o.b += block
        return int(f.get("rc", 0)), o.u16(0).bytes()

    def keep_result(self, statement, sql, values, described, rows, types):
        """A statement's new result: its rows, their types, the cursor
        before the first row."""
        ids = self.rowids(sql, values, len(rows))
        with self.e.lock:
            self.e.results[statement] = {"columns": [d[0] for d in described], "rows": [list(r) for r in rows],
                                         "sql": sql, "rowids": ids, "types": types}
        st = self.statement(statement)
        st["cursor_at"] = -1
        st.pop("rowset", None)
        st.pop("closed", None)
        st["long"] = {}

    def more_results(self, v, f, described):
        """The next statement of the text (76 with its description and row
        count, 23 with nothing), or -16 when none follows."""
        import sqlite3
        st = self.statement(v[0])
        more = st.get("more") or []
        with self.e.lock:
            self.e.results.pop(v[0], None)
        st["cursor_at"] = -1
        if not more:
            rc = int(f.get("rc", -16))
            return rc, (Out().u32(-1).u16(0).u32(0).bytes() if described else b"")
        sql, values = more[0]
        st["more"] = more[1:]
        try:
            columns, rows, count = self.run_many(sql, values)
        except (sqlite3.Error, ValueError) as x:
            st["more"] = []
            return self.fail_sql(x)
        types = self.describe(sql, columns, rows) if columns else []
        self.keep_result(v[0], sql, values, columns, rows, types)
        rc = int(f.get("rc", 0))
        if not described:
            return rc, b""
        desc = [(d[0], t, "") for d, t in zip(columns, types)]
        return rc, Out().array(desc, put_column).u16(len(desc)).u32(count).bytes()

    def ignored_sets(self, statement):
        """The parameter sets the statement's operation array (attribute 19,
        the application's 16-bit values as they stand) marks 1, ignore."""
        if statement is None:
            return set()
        form = self.statements.get(statement, {}).get("attrs", {}).get(19)
        if not (isinstance(form, tuple) and form and form[0] == "values" and form[3]):
            return set()
        data = form[3][:len(form[3]) // 2 * 2]
        return {i for i, op in enumerate(struct.unpack("=%dH" % (len(data) // 2), data)) if op == 1}

    def run_many(self, sql, values, ignored=()):
        """run_sql for one row of parameters or for a parameter set (the
        ignored sets left out); values past the text's markers are not bound."""
        marks = count_markers(sql)
        values = list(values or [])
        values = values[:marks] + [None] * (marks - len(values))  # a marker without a value binds NULL
        if not values or not isinstance(values[0], list):
            return self.run_sql(sql, tuple(values))
        rows = len(values[0])
        total, described, fetched = 0, [], []
        for i in range(rows):
            if i in ignored:
                continue
            described, fetched, count = self.run_sql(sql, tuple(column[i] for column in values))
            total += max(count, 0)
        return described, fetched, total

    def prepare(self, v, f):
        import sqlite3
        sql = v[1] or ""
        st = self.statement(v[0])
        st["prepared"] = sql
        st.pop("pending", None)
        st.pop("described", None)
        marks = count_markers(sql)
        first = batch_of(sql, [])[0][0]
        columns = []
        # A server compiles a change it prepares: one naming what is not
        # there is refused here, not at its execution.
        if re.match(r"\s*(INSERT|UPDATE|DELETE)\s", first, re.I) and not re.search(r"\bCURRENT\s+OF\b", first, re.I):
            try:
                self.database().execute("EXPLAIN " + first, (None,) * count_markers(first))
            except sqlite3.OperationalError as x:
                st.pop("prepared", None)
                return self.fail_sql(x)
            except sqlite3.Error:
                pass
        found = self.e.declarations.of(first)
        described, rows = [], []
        try:
            db = self.database()
            if (found[1] and found[0]) if found is not None else first.lstrip().upper().startswith("SELECT"):
                # A reading statement runs with null parameters for the
                # types of its expression columns (from its first row).
                cur = db.execute(first, (None,) * count_markers(first))
                described = cur.description or []
                row = cur.fetchone() if described else None
                rows = [row] if row is not None else []
                cur.close()
        except (sqlite3.Error, ValueError):
            described = []  # the execute reports it
        if described:
            names = [d[0] for d in described]
            if found is not None and len(found[0]) == len(names):
                declared = found[0]
            else:
                by_name = declared_columns(db, first)
                declared = [by_name.get(n.upper()) for n in names]
            # A column that neither a declaration nor a value types takes
            # the number an arithmetic of markers yields, else it is long
            # text: any value reads back whole.
            items = select_items(first) or []
            items = items if len(items) == len(names) else [None] * len(names)
            types = [declared_type(declared[i]) or (value_type([rows[0][i]]) if rows and rows[0][i] is not None
                                                    else arithmetic_type(items[i]) or LONGVARCHAR)
                     for i in range(len(names))]
            st["described"] = types
            columns = [(n, t, "") for n, t in zip(names, types)]
        o = Out().array(columns, put_column).u16(len(columns))
        o.array([None] * marks, lambda oo, _: oo.u16(12).u32(255).u16(0).u16(1)).u16(marks).u16(0)
        return int(f.get("rc", 0)), o.bytes()

    def set_stmt(self, v, f, rc):
        """A statement attribute or option is kept. One the script limits
        ("limits") above its limit is answered 1 and the limit kept; one
        answered 1 by the script with a value in "options" keeps that value:
        either way the value said is the value used."""
        handle, attribute, value = v[0], v[1], v[2]
        s = self.e.script
        limit = (s.get("limits") or {}).get(str(attribute))
        given = plain(value)
        if limit is not None and isinstance(given, int) and given > int(limit):
            value = ("value", 4, 4, int(limit))
            rc = int(f.get("rc", 1))
        elif rc == 1 and isinstance((s.get("options") or {}).get(str(attribute)), int):
            value = ("value", 4, 4, int(s["options"][str(attribute)]))
        self.statement(handle)["attrs"][attribute] = value
        return rc, b""

    def param_data(self, v, f):
        st = self.statement(v[0])
        pending = st.get("pending")
        if pending is None:
            return int(f.get("rc", 0)), Out().u32(0).bytes()  # nothing waits for data
        if pending["current"] is not None:
            pending["later"].remove(pending["current"])
            pending["current"] = None
        if pending["later"]:
            number = pending["later"][0]
            pending["current"] = number
            if pending["values"][number - 1] is None:
                pending["values"][number - 1] = ""
            return -15, Out().u32(number).bytes()
        del st["pending"]
        if "resume" in pending:
            # A positioned or bulk operation runs with the pieces in place of
            # its rows' values given at execution; the rows' statuses follow.
            rc, body = pending["resume"](pending["values"])
            return (rc, Out().u32(0).bytes() + body) if rc in (0, 1) else (rc, b"")
        rc, body = self.exec_direct(pending["sql"], False, f, v[0], None, prepared=True, values=pending["values"])
        # The last call answers with the statement's row count.
        count = struct.unpack(">I", body[4:8])[0] if rc in (0, 1) and len(body) >= 8 else 0
        return rc, Out().u32(count).bytes()

    def put_long_data(self, v, f):
        pending = self.statement(v[0]).get("pending")
        if pending is None or pending["current"] is None:
            return int(f.get("rc", 0)), b""  # no parameter waits: the piece is dropped
        piece = v[1][3]
        i = pending["current"] - 1
        if v[1][2] == -1:
            pending["values"][i] = None
        elif isinstance(piece, bytes):
            pending["values"][i] = (pending["values"][i] or b"") + piece
        elif piece is not None:
            pending["values"][i] = (pending["values"][i] or "") + piece
        return int(f.get("rc", 0)), b""

    def current_row(self, statement):
        with self.e.lock:
            result = self.e.results.get(statement)
        at = self.statement(statement).get("cursor_at", -1)
        if result is None or not 0 <= at < len(result["rows"]):
            return None
        return result["rows"][at]

    def fetch(self, v, f, scroll):
        """A rowset of the statement's result: one status per row, then the
        values of the bound columns (the last summary sent) of the rows found."""
        st = self.statement(v[0])
        with self.e.lock:
            result = self.e.results.get(v[0])
        if result is None and st.get("closed"):
            self.diags.append(("24000", -1, "[sqlengine] the cursor was closed by the end of its transaction"))
            return -20, b""
        rows = result["rows"] if result else []
        types = result.get("types") if result else None
        orientation, offset = v[1], struct.unpack(">i", struct.pack(">I", v[2]))[0]
        tail = v[7:] if scroll else v[6:]
        if scroll and v[6] in (1, 2) and orientation == 8:
            mark = tail[0][2] or b"\0\0\0\0"
            offset = struct.unpack(">i", mark[:4])[0]
            tail = tail[1:]
        if tail:
            st["summary"] = tail[0] or []
        size = plain(st["attrs"].get(27 if scroll else 9, 1))
        size = size if isinstance(size, int) and size > 0 else 1
        at, last = st.get("cursor_at", -1), st.get("rowset", size)
        start = {1: (at + last) if at >= 0 else 0, 2: 0, 3: len(rows) - size, 4: at - size,
                 5: offset - 1 if offset > 0 else len(rows) + offset, 6: at + offset, 8: offset - 1}.get(orientation)
        if start is None:
            self.diags.append(("S1106", -1, "[sqlengine] orientation %d" % orientation))
            return -20, b""
        st["long"] = {}
        st["rowset"] = size
        if start >= len(rows) or start + size <= 0 or not rows:
            st["cursor_at"] = len(rows) if start >= 0 else -1
            return -16, Out().u32(0).data_block(b"").bytes()
        start = max(start, 0)
        st["cursor_at"] = start
        found = rows[start:start + size]
        # A row the script gives an error status (5) carries no values.
        errors = self.row_errors()
        status = [(5 if start + i + 1 in errors else 0) if i < len(found) else 3 for i in range(size)]
        block = b"".join(struct.pack(">H", x) for x in status)
        for i, row in enumerate(found):
            if status[i] == 0:
                block += pack_row(row, st.get("summary") or [], types)
        rc = int(f.get("rc", 0))
        if 5 in status:
            self.diags.append(("01S01", -1, "[sqlengine] error in row"))
            rc = int(f.get("rc", 1))
        return rc, Out().u32(len(found)).data_block(block).bytes()

    def source_table(self, statement):
        """The one table a result was read from (SELECT ... FROM name), or None."""
        import re
        with self.e.lock:
            result = self.e.results.get(statement)
        m = re.match(r"\s*SELECT\s.*?\sFROM\s+(\w+)", (result or {}).get("sql") or "", re.I | re.S)
        return (self.table(m.group(1)), result["columns"]) if m else (None, None)

    def rowids(self, sql, values, count):
        """The rowids of a one-table SELECT's rows (what positioned
        operations change), or None."""
        import re
        import sqlite3
        if not count or (values and isinstance(values[0], list)) or not re.match(r"\s*SELECT\s", sql, re.I):
            return None
        try:
            _, rows, _ = self.run_many(re.sub(r"^\s*SELECT\s", "SELECT rowid, ", sql, count=1, flags=re.I), values)
        except (sqlite3.Error, ValueError):
            return None
        return [r[0] for r in rows] if len(rows) == count else None

    def waits_for_data(self, v, f, params, count, resume):
        """A request whose rows carry `count` values given at execution and
        a parameter list for them: it waits (-15) for ParamData and
        PutLongData to bring them, then runs as resume(values)."""
        if not count or not params or not params[1]:
            return None
        self.statement(v[0])["pending"] = {"values": [None] * count, "later": list(range(1, count + 1)),
                                           "current": None, "resume": resume}
        return -15, b""

    @staticmethod
    def supply(values, supplied):
        """Row values with the pieces brought at execution in place of LATER."""
        out = []
        for x in values:
            if x is LATER:
                x = supplied.pop(0) if supplied else None
            out.append(x)
        return out

    def set_pos(self, v, f, supplied=None):
        """Operations on rows of the current rowset: 0 position, 1 refresh,
        2 update and 3 delete (by rowid), 4 add; one status per row (a refresh
        gives a row this result deleted status 1 and no values)."""
        import sqlite3
        st = self.statement(v[0])
        row, operation = v[1], v[2]
        if v[7] is not None:
            st["summary"] = v[7]
        binds = st.get("summary") or []
        with self.e.lock:
            result = self.e.results.get(v[0])
        table, names = self.source_table(v[0])
        if result is None or (operation in (2, 3, 4) and (table is None or result.get("rowids") is None)):
            self.diags.append(("S1C00", -1, "[sqlengine] positioned operation %d on this result" % operation))
            return -20, b""
        rows, rowids = result["rows"], result.get("rowids") or []
        at = st.get("cursor_at", -1)
        targets = [at + row - 1] if row else [at + i for i in range(st.get("rowset", 1))]
        r = Reader(v[11][2] or b"", 2 * len(targets))
        bound = [i for i, b in enumerate(binds) if b[2] > 0 and i < len(names or [])]
        statuses, back = [], b""
        if supplied is None and operation in (2, 4):
            try:
                scan = Reader(v[11][2] or b"", 2 * len(targets))
                later = sum(read_wire_value(scan, binds[i][1], True) is LATER for _ in targets for i in bound)
            except (Bad, struct.error):
                later = 0
            waiting = self.waits_for_data(v, f, v[5], later, lambda values: self.set_pos(v, f, list(values)))
            if waiting:
                return waiting
        try:
            for t in targets:
                values = [read_wire_value(r, binds[i][1], True) for i in bound] if operation in (2, 4) else []
                values = self.supply(values, supplied)
                if operation != 4 and not 0 <= t < len(rows):
                    statuses.append(3)
                    continue
                if operation == 1 and t in result.get("deleted", ()):
                    statuses.append(1)  # a refresh finds the row deleted
                elif operation in (0, 1):
                    statuses.append(0)
                    if operation == 1:
                        back += pack_row(rows[t], binds, result.get("types"))
                elif operation == 2:
                    sets = ", ".join('"%s" = ?' % names[i] for i in bound)
                    self.run_sql('UPDATE "%s" SET %s WHERE rowid = ?' % (table, sets), tuple(values) + (rowids[t],))
                    for i, x in zip(bound, values):
                        rows[t][i] = x
                    statuses.append(2)
                elif operation == 3:
                    self.run_sql('DELETE FROM "%s" WHERE rowid = ?' % table, (rowids[t],))
                    result.setdefault("deleted", set()).add(t)
                    statuses.append(1)
                else:
                    self.run_sql('INSERT INTO "%s" (%s) VALUES (%s)' % (
                        table, ", ".join('"%s"' % names[i] for i in bound), ", ".join("?" * len(bound))), tuple(values))
                    statuses.append(4)
                    back += b"".join(wire_value(binds[i][1], x) for i, x in zip(bound, values))
        except (Bad, struct.error) as x:
            self.diags.append(("S1000", -1, "[sqlengine] row block: " + str(x)))
            return -20, b""
        except sqlite3.Error as x:
            return self.fail_sql(x)
        reply = b"".join(struct.pack(">H", x) for x in statuses) + back
        return int(f.get("rc", 0)), Out().data_block(reply).bytes()

    def bulk(self, v, f, supplied=None):
        """Bulk add (4): the row array's values of the bound columns go into
        the result's table; the reply gives each row status 4 and its values."""
        import sqlite3
        st = self.statement(v[0])
        operation, binds, block = v[1], v[5] or [], v[7][2] or b""
        table, names = self.source_table(v[0])
        if operation != 4 or table is None:
            self.diags.append(("S1C00", -1, "[sqlengine] bulk operation %d on this result" % operation))
            return -20, b""
        size = plain(st["attrs"].get(27, 1))
        rows = size if isinstance(size, int) and size > 0 else 1
        r = Reader(block, 2 * rows)
        bound = [i for i, b in enumerate(binds) if b[2] > 0 and i < len(names)]
        try:
            values = [[read_wire_value(r, binds[i][1], True) for i in bound] for _ in range(rows)]
        except (Bad, struct.error) as x:
            self.diags.append(("S1000", -1, "[sqlengine] row block: " + str(x)))
            return -20, b""
        if supplied is None:
            waiting = self.waits_for_data(v, f, v[3], sum(x is LATER for row in values for x in row),
                                          lambda given: self.bulk(v, f, list(given)))
            if waiting:
                return waiting
        values = [self.supply(row, supplied) for row in values]
        sql = 'INSERT INTO "%s" (%s) VALUES (%s)' % (table, ", ".join('"%s"' % names[i] for i in bound),
                                                   ", ".join("?" * len(bound)))
        try:
            for row in values:
                self.run_sql(sql, tuple(row))
        except sqlite3.Error as x:
            return self.fail_sql(x)
        reply = struct.pack(">H", 4) * rows
        for row in values:
            reply += b"".join(wire_value(binds[i][1], x) for i, x in zip(bound, row))
        return int(f.get("rc", 0)), Out().data_block(reply).bytes()

    def get_long_data(self, v, f):
        """A column of the current row: text and binary in pieces, rc 1 while
        more remains, -16 once it is read; other C types whole."""
        st = self.statement(v[0])
        row = self.current_row(v[0])
        column, ctype, room = v[1], v[2], v[3]
        if row is None:
            # No fetched row: a sample value.
            o = Out()
            if ctype in (1, -2):
                o.u16(ctype).u32(9).block(b"long data")
            else:
                o.u16(4).u32(4).u32(7)
            return int(f.get("rc", 0)), o.u32(9 if ctype in (1, -2) else 4).bytes()
        if not 1 <= column <= len(row):
            self.diags.append(("07009", -1, "[sqlengine] no column %d" % column))
            return -20, b""
        with self.e.lock:
            types = (self.e.results.get(v[0]) or {}).get("types") or []
        value = conform(row[column - 1], types[column - 1] if column <= len(types) else None)
        o = Out()
        if ctype not in (1, -2):
            return self.long_value_whole(st, column, ctype, value, f)
        if value is None:
            return 0, o.u16(ctype).u32(-1).u32(-1).bytes()
        whole = value if isinstance(value, bytes) else enc(str(value))
        offset = st["long"].get(column, 0)
        if offset >= len(whole) and offset > 0:
            return -16, o.u16(ctype).u32(0).u32(0).bytes()
        left = whole[offset:]
        take = max(room - 1, 0) if ctype == 1 else room
        piece = left[:take]
        st["long"][column] = offset + len(piece) if left else 1
        o.u16(ctype).u32(len(piece))
        if piece:
            o.block(piece)
        return (1 if len(piece) < len(left) else 0), o.u32(len(left)).bytes()

    def long_value_whole(self, st, column, ctype, value, f):
        """A column read in a fixed-size C type: converted, whole at the
        first read (-16 after it), its value bytes there for a null too."""
        if column in st["long"]:
            return -16, Out().u16(ctype).u32(0).bytes() + fixed_value(ctype, None)[0] + struct.pack(">i", 0)
        data, state = fixed_value(ctype, value)
        if data is None:
            texts = {"22005": "not a number", "22003": "out of the type's range", "22008": "no date or time",
                     "07006": "C type %d cannot be read" % ctype}
            self.diags.append((state, -1, "[sqlengine] column %d: value %s" % (column, texts[state])))
            return -20, b""
        st["long"][column] = 1
        length = -1 if value is None else len(data)
        rc = int(f.get("rc", 0))
        if state == "01S07":
            self.diags.append((state, -1, "[sqlengine] column %d: fractional part cut" % column))
            rc = max(rc, 1)
        return rc, Out().u16(ctype).u32(length).bytes() + data + struct.pack(">i", length)

    # -- the catalog, from SQLite's own tables; names travel as parameters

    def tables(self, pattern, kinds=("table", "view")):
        marks = ",".join("?" * len(kinds))
        _, rows, _ = self.run_sql(
            "SELECT name, type FROM sqlite_master WHERE type IN (%s) AND name NOT LIKE 'sqlite!_%%' ESCAPE '!' "
            "AND (? IS NULL OR name LIKE ? ESCAPE ?) ORDER BY type, name" % marks,
            tuple(kinds) + (pattern, pattern, ESCAPE))
        return rows

    def table(self, name):
        """The table of that exact name, or None."""
        if name is None:
            return None
        _, rows, _ = self.run_sql("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?",
                                  (name,))
        return rows[0][0] if rows else None

    def table_info(self, table):
        _, rows, _ = self.run_sql('SELECT cid, name, type, "notnull", dflt_value, pk FROM pragma_table_info(?) '
                                  "ORDER BY cid", (table,))
        return rows

    def catalog(self, name, v, rc):
        import sqlite3
        columns = catalog_columns(name, self.odbc_version)
        try:
            rows = self.catalog_rows(name, v)
        except sqlite3.Error as x:
            return self.fail_sql(x)
        rows = [list(r)[: len(columns)] for r in rows]
        with self.e.lock:
            self.e.results[v[0]] = {"columns": [c for c, _ in columns], "rows": rows}
        # A catalog answer is a new result: its rows are read from the first.
        self.statement(v[0])["cursor_at"] = -1
        self.statement(v[0]).pop("rowset", None)
        self.statement(v[0])["long"] = {}
        kinds = {4: INTEGER, 5: (5, "SMALLINT", 5, 0)}
        desc = [(c, kinds.get(t, (12, "VARCHAR", 128, 0)), "") for c, t in columns]
        with self.e.lock:
            self.e.results[v[0]]["types"] = [d[1] for d in desc]
        return rc, Out().array(desc, put_column).u16(len(desc)).bytes()

    def catalog_rows(self, name, v):
        if name == "Tables":
            mask = v[4]
            kinds = [k for k, bit in (("table", self.w.table_types.get("TABLE", 1)),
                                      ("view", self.w.table_types.get("VIEW", 2))) if not mask or mask & bit]
            if not kinds:
                return []
            return [(None, None, n, t.upper(), None) for n, t in self.tables(v[3], kinds)]
        if name == "Columns":
            out = []
            for table, _ in self.tables(v[3]):
                for cid, col, declared, notnull, default, pk in self.table_info(table):
                    if v[4] is not None and not self.like(col, v[4]):
                        continue
                    t, type_name, size, digits, radix, length, sub = catalog_type(declared)
                    nullable = 0 if notnull or (pk and t == 4) else 1
                    octet = length if t in CHAR_TYPES or t in BINARY_TYPES else None
                    out.append((None, None, table, col, t, type_name, size, length, digits, radix, nullable, None,
                                default, 9 if sub else t, sub, octet, cid + 1, "NO" if nullable == 0 else "YES"))
            return out
        if name == "PrimaryKeys":
            table = self.table(v[3])
            if table is None:
                return []
            keys = sorted((pk, col) for _, col, _, _, _, pk in self.table_info(table) if pk)
            return [(None, None, table, col, pk, None) for pk, col in keys]
        if name == "ForeignKeys":
            pk_table, fk_table = v[3], v[6]
            candidates = [fk_table] if fk_table is not None else [n for n, _ in self.tables(None, ("table",))]
            out = []
            for table in candidates:
                if self.table(table) is None:
                    continue
                _, keys, _ = self.run_sql('SELECT id, seq, "table", "from", "to", on_update, on_delete '
                                          "FROM pragma_foreign_key_list(?) ORDER BY id, seq", (table,))
                for _, seq, parent, child_col, parent_col, on_update, on_delete in keys:
                    if pk_table is not None and parent.lower() != pk_table.lower():
                        continue
                    if parent_col is None:  # the parent's primary key
                        pks = sorted((pk, c) for _, c, _, _, _, pk in self.table_info(parent) if pk)
                        parent_col = pks[seq][1] if seq < len(pks) else None
                    out.append((None, None, parent, parent_col, None, None, table, child_col, seq + 1,
                                FK_RULES.get(on_update, 3), FK_RULES.get(on_delete, 3), None, None, 7))
            return out
        if name == "Statistics":
            table = self.table(v[3])
            if table is None:
                return []
            out = [(None, None, table, None, None, None, 0, None, None, None, None, None, None)]
            _, indexes, _ = self.run_sql('SELECT name, "unique" FROM pragma_index_list(?) ORDER BY name', (table,))
            for index, unique in indexes:
                if v[4] == 0 and not unique:
                    continue
                _, parts, _ = self.run_sql("SELECT seqno, name FROM pragma_index_info(?) ORDER BY seqno", (index,))
                for seqno, col in parts:
                    out.append((None, None, table, 0 if unique else 1, None, index, 3, seqno + 1, col, "A", None,
                                None, None))
            return out
        if name == "SpecialColumns":
            table = self.table(v[4])
            if table is None or v[1] != 1:  # only the best row identifier
                return []
            out = []
            for _, col, declared, _, _, pk in self.table_info(table):
                if pk:
                    t, type_name, size, digits, _, length, _ = catalog_type(declared)
                    out.append((2, col, t, type_name, size, length, digits, 1))
            return out or [(2, "rowid", 4, "INTEGER", 10, 4, 0, 2)]
        return []  # SQLite has no procedures

    def like(self, text, pattern):
        _, rows, _ = self.run_sql("SELECT ? LIKE ? ESCAPE ?", (text, pattern, ESCAPE))
        return bool(rows[0][0])

    def connect(self, v, f):
        raw = v[4][2:]
        self.odbc_version = v[3]
        ascii_pairs = {}
        for part in raw.decode("latin-1").split(";"):
            key, eq, value = part.partition("=")
            if eq and key.upper() not in ascii_pairs:
                ascii_pairs[key.upper()] = value
        # Character data travel in the encoding the client declares.
        codec = python_encoding(ascii_pairs.get("DTCLIENTENCODING")) or python_encoding(
            ascii_pairs.get("CODEPAGECONVERT")) or "utf-8"
        set_codec(codec)
        self.codec = codec
        text = dec(raw)
        pairs = {}
        for part in text.split(";"):
            key, eq, value = part.partition("=")
            if eq and key not in pairs:
                pairs[key] = value
        s = self.e.script
        users = s.get("users", {"u1": "p1"})
        uid, pwd = pairs.get("UID", ""), pairs.get("PWD", "")
        self.uid = uid
        if uid not in users:
            self.diags.append(("28000", -1903, "[sqlengine] Unknown user '%s'" % uid))
            return -20, b""
        if users[uid] != pwd:
            self.diags.append(("28000", -1905, "[sqlengine] Wrong password for user '%s'" % uid))
            return -20, b""
        with self.e.lock:
            handle = self.e.next_hdbc
            self.e.next_hdbc += 1
        o = Out().u32(handle).u16((0x100 + handle) & 0xFFFF)
        # The engine's own code page (its database's), never the client's.
        completed = "".join(p + ";" for p in text.split(";")
                            if p and not p.startswith("PWD=") and p.partition("=")[0].upper() != "CODEPAGE")
        completed += "SrvName=sqlengine;CODEPAGE=UTF-8;"
        block = scramble(os.urandom(2) + enc(completed)[:8190])
        o.u32(len(block))
        o.b += block
        o.u32(1)
        info = dict(CONNECT_DEFAULT_INFO)
        info.update({int(k): value for k, value in (s.get("info") or {}).items()})
        for record, slot, itype, kind, area in sorted(self.w.info):
            value = info.get(itype, "" if kind == 1 else 0)
            if kind == 1:
                o.string(str(value))
            elif kind == 2:
                o.u16(int(value))
            else:
                o.u32(int(value))
        # Every type the engine can store.
        types = TYPE_INFO

        def put_type(oo, t):
            oo.string(t[0]).u16(t[1]).u32(t[2]).string(t[3]).string(t[4]).string(t[5])
            for x in t[6:12]:
                oo.u16(x)
            oo.string(t[12]).u16(t[13]).u16(t[14])

        o.array(types, put_type).u16(0)
        # The table types and their mask bits.
        kinds = [(k, self.w.table_types[k]) for k in ("TABLE", "VIEW") if k in self.w.table_types]
        o.array(kinds, lambda oo, d: oo.string(d[0]).u32(d[1])).u16(0)
        functions = list(s.get("functions") or [0] * 100)
        for x in (functions + [0] * 100)[:100]:
            o.u16(int(x))
        # Record E: access mode read/write, autocommit on, the current
        # catalog, login time-out 0, the feature word, isolation
        # serializable (SQLite's).
        o.u32(0).u32(1).string("main").u32(0).u32(int(s.get("features", 3))).u32(8)
        for i in range(13):
            o.u32(0)
        return int(f.get("rc", 0)), o.bytes()

    # -- procedure 68

    def items(self, message, at):
        out = {}
        while True:
            if at + 4 > len(message):
                raise ValueError("items end early")
            tag = struct.unpack_from(">I", message, at)[0]
            at += 4
            if tag == 0:
                return out, at
            length = struct.unpack_from(">I", message, at)[0]
            at += 4
            if at + length > len(message):
                raise ValueError("item past the end")
            value = message[at: at + length]
            at += length
            out[tag] = struct.unpack(">I", value)[0] if length == 4 else value.hex()

    def reconnect(self, message, entry):
        w, e = self.w, self.e
        t = w.tags
        kind = struct.unpack_from(">H", message, w.header + 2)[0] if len(message) >= w.header + 4 else None
        entry["reconnect_kind"] = kind
        try:
            items, _ = self.items(message, w.header + 4)
            entry["items"] = {str(k): v for k, v in items.items()}
        except (ValueError, struct.error) as x:
            entry["why"] = str(x)
            self.note(entry)
            raise Dropped()
        f = e.fault(w.reconnect, kind)
        self.note(entry)
        if kind == w.kinds.get("KeepAlive", 4):
            return
        out = bytearray(struct.pack(">BBH", 1, 0, kind))

        def put(tag, value=None):
            if value is None:
                out.extend(struct.pack(">II", tag, 0))
            else:
                out.extend(struct.pack(">III", tag, 4, value & 0xFFFFFFFF))

        sc = e.script.get("session") or {}
        seq = entry["sequence"]
        after = None
        if kind == w.kinds.get("Open", 0):
            if "error" in sc:
                put(t["Error"], int(sc["error"]))
            else:
                with e.lock:
                    sid = e.next_session
                    e.next_session += 1
                    s = Session(sid, seq)
                    e.sessions[sid] = s
                self.session = s
                put(t["Version"], 13)
                if sc.get("grant", True):
                    put(t["Granted"])
                put(t["ServerSession"], sid)
                put(t["KeepAliveInterval"], int(sc.get("keepalive", 0)))
                put(t["ResumeWindow"], int(sc.get("window", 10000)))
                if sc.get("nudge"):
                    put(t["KeepAliveAfterReply"])
        elif kind == w.kinds.get("Close", 1):
            if self.session is not None:
                with e.lock:
                    e.sessions.pop(self.session.id, None)
                self.session = None
        elif kind == w.kinds.get("Resume", 2):
            rs = e.script.get("resume")
            rs = rs if isinstance(rs, dict) else {}  # true or false: only the hello's offer
            with e.lock:
                s = e.sessions.get(items.get(t["ServerSession"]))
            if "error" in rs or s is None:
                put(t["Error"], int(rs.get("error", 1)))
            else:
                self.session = s
                with e.lock:
                    state = 1000 if s.pending is not None else 2000
                    put(t["ServerSession"], s.id)
                    put(t["Received"], s.received)
                    put(t["Sent"], s.sent)
                    put(t["State"], int(rs.get("state", state)))
                    after = s.pending if state == 1000 else None
                    pending_seq = s.received
        else:
            out = bytearray()
        reply = self.reply_message(message, int(f.get("rc", 0)), bytes(out) + struct.pack(">I", 0))
        if f.get("delay"):
            time.sleep(float(f["delay"]) / 1000.0)
        if f.get("drop"):
            raise Dropped()
        self.deliver(reply, f, None)
        if after is not None:
            self.deliver(after, {}, pending_seq)


# --- listening ----------------------------------------------------------------


def loopback(address):
    return address.startswith("127.") or address in ("::1", "::ffff:127.0.0.1") or address.startswith("::ffff:127.")


def listen(family, address):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((address, 0))
    s.listen(64)
    return s


def accept_loop(server, serve):
    """A thread per accepted loopback connection; others are closed at once."""
    while True:
        try:
            sock, peer = server.accept()
        except OSError:
            return
        if not loopback(peer[0]):
            sock.close()
            continue
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


def protocol_client(engine, sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with engine.lock:
        number = engine.next_conn
        engine.next_conn += 1
    Connection(engine, sock, number).run()


def control_client(engine, sock):
    f = sock.makefile("rwb")
    for line in f:
        try:
            request = json.loads(line)
            op = request.get("op")
            if op == "script":
                engine.set_script(request.get("script") or {})
                answer = {"ok": True}
            elif op == "dump":
                answer = {"ok": True, "dump": engine.dump()}
            elif op == "result":
                answer = {"ok": True, "result": engine.result(request.get("statement", 0))}
            elif op == "ping":
                answer = {"ok": True, "pid": os.getpid()}
            else:
                answer = {"ok": False, "error": "unknown op %r" % op}
        except (ValueError, TypeError, AttributeError, KeyError) as x:
            answer = {"ok": False, "error": str(x)}
        except Exception as x:  # an SQL error of a script, for instance
            answer = {"ok": False, "error": "%s: %s" % (type(x).__name__, x)}
        f.write((json.dumps(answer) + "\n").encode())
        f.flush()
    sock.close()


def watch_parent(pid, end):
    while True:
        time.sleep(0.2)
        if os.getppid() != pid:
            try:
                os.kill(pid, 0)
            except OSError:
                end()


def main(argv):
    options = {"--script": None, "--record": None, "--table": None, "--parent": None, "--scratch": None}
    i = 1
    while i < len(argv):
        a = argv[i]
        if a in ("--help", "-h"):
            sys.stdout.write(USAGE)
            return 0
        if a not in options or i + 1 >= len(argv):
            sys.stderr.write("sqlengine: bad argument %r\n%s" % (a, USAGE))
            return 2
        options[a] = argv[i + 1]
        i += 2
    try:
        wire = Wire(options["--table"] or find_table())
        script = {}
        if options["--script"]:
            with open(options["--script"], encoding="utf-8") as f:
                script = json.load(f)
        if options["--scratch"]:
            os.makedirs(options["--scratch"], exist_ok=True)
        engine = Engine(wire, script, options["--record"], options["--scratch"])
    except (OSError, ValueError) as x:
        sys.stderr.write("sqlengine: %s\n" % x)
        return 2
    except Exception as x:
        sys.stderr.write("sqlengine: %s: %s\n" % (type(x).__name__, x))
        return 2

    def end(*_):
        if not options["--scratch"]:
            engine.cleanup()
        os._exit(0)

    if options["--parent"]:
        threading.Thread(target=watch_parent, args=(int(options["--parent"]), end), daemon=True).start()
    servers = [listen(socket.AF_INET, "127.0.0.1")]
    try:
        servers.append(listen(socket.AF_INET6, "::1"))
    except OSError:
        pass  # no IPv6 loopback on this machine
    control = listen(socket.AF_INET, "127.0.0.1")
    for s in servers:
        sys.stdout.write("PORT %d\n" % s.getsockname()[1])
    sys.stdout.write("CONTROL %d\n" % control.getsockname()[1])
    sys.stdout.flush()
    signal.signal(signal.SIGTERM, end)
    for s in servers:
        threading.Thread(target=accept_loop, args=(s, lambda sock: protocol_client(engine, sock)), daemon=True).start()
    accept_loop(control, lambda sock: control_client(engine, sock))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
