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

import json
import os
import re
import signal
import socket
import struct
import sys
import threading
import time

USAGE = """usage: sqlengine.py [--script FILE] [--record FILE] [--table FILE] [--parent PID]

  --script FILE   JSON script (hello, encryption mode, session values, faults
                  per procedure); replaceable later over the control socket
  --record FILE   one JSON object per line for each thing received, in order:
                  the client's hello, handshake tokens, every frame
  --table FILE    the wire declarations shared with the driver (default: the
                  source tree's odbc/protocol/include/qlodbcproto/lnawire.def)
  --parent PID    end when that process is gone
  --help          this text

Prints "PORT <n>" for 127.0.0.1, then for ::1, then "CONTROL <n>" for the
control socket (127.0.0.1, one JSON request per line: {"op": "script",
"script": {...}}, {"op": "dump"}, {"op": "ping"}). It listens on loopback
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
  "sql": ["CREATE TABLE ...", ...]     run on the in-memory SQLite database
  "procedures": {"<id or table name>[.<68 kind>]": {
      "rc": n, "reply": "hex body", "delay": ms, "times": n,
      "cut": bytes, "then": "close" | "hold", "extra": true,
      "magic": n, "length": n, "message_length": n,
      "close": "before" | "during" | "after", "die": "exit" | "kill",
      "exit_code": n, "drop": true | "before"}}
"length" is the length the client's reader trusts: the message length at
offset 16 of a plain frame, N of a "QXEC" frame. "drop": true runs the
request and drops the connection with the reply kept for a resume; "before"
drops it unread (the request counts as never received).
"""

MODES = {"NEVER": 0, "ALWAYS": 1, "IF NEEDED": 2}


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
    def __init__(self, wire, script, record_path):
        self.wire = wire
        self.lock = threading.Lock()
        self.record_lock = threading.Lock()
        self.record = open(record_path, "a", encoding="utf-8", buffering=1) if record_path else None
        self.sessions = {}
        self.next_session = 1
        self.next_stmt = 1
        self.next_conn = 1
        self.db = None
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
            with self.lock:
                for statement in sql:
                    db.execute(statement)
                db.commit()

    def database(self):
        with self.lock:
            if self.db is None:
                import sqlite3
                self.db = sqlite3.connect(":memory:", check_same_thread=False)
            return self.db

    def dump(self):
        db = self.database()
        with self.lock:
            return "\n".join(db.iterdump())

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
        try:
            self.greet()
            while True:
                self.serve(self.read_frame())
        except Dropped:
            pass
        finally:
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
        if f.get("drop") == "before":
            entry["executed"] = False
            self.note(entry)
            raise Dropped()
        self.note(entry)
        rc, body = self.execute(proc, message, f)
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

    def execute(self, proc, message, f):
        rc = int(f.get("rc", 0))
        if "reply" in f:
            return rc, bytes.fromhex(f["reply"])
        if proc == self.w.alloc_stmt:
            with self.e.lock:
                handle = self.e.next_stmt
                self.e.next_stmt += 1
            return rc, struct.pack(">I", handle)
        return int(f.get("rc", -1)), b""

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
            rs = e.script.get("resume") or {}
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


def watch_parent(pid):
    while True:
        time.sleep(0.2)
        if os.getppid() != pid:
            try:
                os.kill(pid, 0)
            except OSError:
                os._exit(0)


def main(argv):
    options = {"--script": None, "--record": None, "--table": None, "--parent": None}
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
        engine = Engine(wire, script, options["--record"])
    except (OSError, ValueError) as x:
        sys.stderr.write("sqlengine: %s\n" % x)
        return 2
    except Exception as x:
        sys.stderr.write("sqlengine: %s: %s\n" % (type(x).__name__, x))
        return 2
    if options["--parent"]:
        threading.Thread(target=watch_parent, args=(int(options["--parent"]),), daemon=True).start()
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
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    for s in servers:
        threading.Thread(target=accept_loop, args=(s, lambda sock: protocol_client(engine, sock)), daemon=True).start()
    accept_loop(control, lambda sock: control_client(engine, sock))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
