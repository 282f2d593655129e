#!/usr/bin/python3
"""A scripted FTP server for the tests of broken transfers.

It serves the files of one folder to any login, and plays, for each RETR, a
script of steps in the order the test wrote them, so that the test decides
in which order the replies, the data and the close or reset of the data
connection reach the client. Steps, separated by ";":

  open          accept (passive) or make (active) the data connection; under
                PROT P it then makes the TLS handshake
  connect       only accept or make the data connection, in plain
  secure        the data connection's TLS handshake
  plain:TEXT    TEXT on the data connection as it is, in plain
  pieces:N      the rest of the file in writes (TLS records) of N bytes
  150, 125      preliminary reply announcing the file's real size
  150:N         preliminary reply announcing N bytes
  data:N        the next N bytes of the file;  data  the rest of it
  paced:N:MS    the rest of the file in writes of N bytes, MS apart, with a
                send buffer of N bytes, so that little more than one write is
                ever in flight; the timeline counts what was sent even when
                the client ends the connection
  corrupt:N     the byte at offset N of the file (counted from the file's
                first byte, whatever REST said) is sent changed
  close         close the data connection after everything sent
  reset         reset the data connection
  reply:TEXT    a reply on the control connection; "|" separates lines
                sent in one write
  wait:MS       a pause
  hold          wait for the client's next command; it is answered once the
                script has ended, so a test learns by its answer that nothing
                more of the transfer comes
  closelisten   close the passive listener without accepting
  intrude       active mode: connect to the client from 127.0.0.2 first
  hangup        close the control connection once the next command has come
                (read, so that the close is a plain one, not a reset)
  exit          the server goes away: its process ends, every connection
                closes and nobody listens on its port any more
  touch:PATH    create the file PATH (a gate a test's preloaded calls watch)

A name given several scripts plays them in turn, one per RETR of it over
all connections; the last one is played again after that. REST N makes the
next RETR send the file from byte N (150 then announces the bytes it sends);
--no-rest refuses REST with 502. --pasv-closed N makes the N-th PASV over
all connections announce a port whose listener is closed already; --pasv-text
N=TEXT answers the N-th PASV with TEXT instead. --close-on CMD closes the control
connection when CMD comes. --timeline FILE records, with the time of
the monotonic clock, each control connection accepted, each command, each
RETR with its offset, the first byte and the bytes of each data step, each
close or reset, a close-on and an exit (for the benchmarks).

The default script is "150;open;data;close;wait:50;reply:226 Transfer complete".
With --tls-work DIR the server offers AUTH TLS with a certificate for
127.0.0.1 made in DIR (its authority is DIR/ca.pem), takes PBSZ and PROT, and
secures the data connections under PROT P; --after-auth TEXT sends TEXT ("|"
for a line end) in plain in the same write as the 234, --auth-delay MS holds
the control connection's handshake until the file --auth-gate names exists,
and --early-data CMD=TEXT (CMD: PORT or REST; PORT:N for the N-th PORT only)
makes the data connection when CMD comes and sends TEXT on it in plain
before the reply. SIZE answers the
file's size;
--ignore-rest agrees to REST and sends the whole file all the same.

Other misbehaviour: --greeting (lines; "raw:TEXT" sends TEXT without a line
end, "endless:N" a line of N bytes without an end, "sleep:MS" a pause before the next line,
"none" no greeting, "close" closes at once), --slow CMD=MS (answer CMD only after MS),
--trickle CMD=MS (answer CMD with a continuation line every MS, never the
last line), --stray CMD=N (N unsolicited "500" lines after the reply
to CMD), --stall CMD (never answer CMD), --refuse CMD (answer CMD with 502).

Binds a free loopback port, prints "PORT <n>" once it listens, and ends by
itself when its parent goes away or after --max-seconds.
"""

import argparse
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_certificates import make_certificates  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--log", default="")
    p.add_argument("--script", action="append", default=[],
                   help="NAME=STEPS: the script of RETR NAME")
    p.add_argument("--default-script",
                   default="150;open;data;close;wait:50;reply:226 Transfer complete")
    p.add_argument("--greeting", action="append", default=[])
    p.add_argument("--stray", action="append", default=[])
    p.add_argument("--stall", action="append", default=[])
    p.add_argument("--slow", action="append", default=[])
    p.add_argument("--trickle", action="append", default=[])
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--close-on", action="append", default=[])
    p.add_argument("--no-rest", action="store_true")
    p.add_argument("--ignore-rest", action="store_true")
    p.add_argument("--tls-work", default="")
    p.add_argument("--after-auth", default="")
    p.add_argument("--auth-gate", default="")
    p.add_argument("--early-data", action="append", default=[])
    p.add_argument("--pasv-closed", type=int, default=0)
    p.add_argument("--pasv-text", action="append", default=[])
    p.add_argument("--timeline", default="")
    p.add_argument("--max-seconds", type=float, default=280.0)
    return p.parse_args()


ARGS = parse_args()
SCRIPTS = {}
for entry in ARGS.script:
    name, steps = entry.split("=", 1)
    SCRIPTS.setdefault(name, []).append(steps)
PLAYED = {}  # RETRs of each name so far
PASVS = [0]  # PASV commands so far
STRAY = {k: int(v) for k, v in (s.split("=", 1) for s in ARGS.stray)}
SLOW = {k: int(v) for k, v in (s.split("=", 1) for s in ARGS.slow)}
TRICKLE = {k: int(v) for k, v in (s.split("=", 1) for s in ARGS.trickle)}
PASV_TEXT = {int(k): v for k, v in (s.split("=", 1) for s in ARGS.pasv_text)}
EARLY = dict(e.split("=", 1) for e in ARGS.early_data)
SEEN = {}  # commands so far, by name
LOG_LOCK = threading.Lock()
TLS = None
if ARGS.tls_work:
    TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    TLS.load_cert_chain(*reversed(make_certificates(ARGS.tls_work, "127.0.0.1")))


def mark(event):
    """The data of listings is not marked: only what RETR sends counts."""
    if not ARGS.timeline:
        return
    with LOG_LOCK, open(ARGS.timeline, "a") as f:
        f.write("%.6f %s\n" % (time.monotonic(), event))


def script_of(name):
    with LOG_LOCK:
        count = PLAYED.get(name, 0)
        PLAYED[name] = count + 1
    scripts = SCRIPTS.get(name)
    if not scripts:
        return ARGS.default_script
    return scripts[min(count, len(scripts) - 1)]


def log(line):
    if not ARGS.log:
        return
    with LOG_LOCK, open(ARGS.log, "a") as f:
        f.write(line + "\n")


class Session:
    def __init__(self, conn):
        self.conn = conn
        self.listener = None
        self.active_to = None
        self.data = None
        self.rest = 0
        self.hangup = False
        self.reader = None  # the command lines, once the greeting is out
        self.held = None    # the line a "hold" step read
        self.offset = 0     # where in its file the content of a RETR starts
        self.protected = False  # PROT P: data connections carry TLS
        self.early_made = False  # the command's early data made the data connection

    def send(self, text):
        self.conn.sendall(text.encode("latin-1") + b"\r\n")

    def lines(self):
        buf = b""
        while True:
            chunk = self.conn.recv(4096)
            if not chunk:
                return
            buf += chunk
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                yield line.decode("latin-1")

    def run(self):
        greeting = ARGS.greeting or ["220 Scripted server ready"]
        if greeting == ["close"]:
            return
        if greeting != ["none"]:
            for line in greeting:
                if line.startswith("raw:"):  # sent without a line end
                    self.conn.sendall(line[4:].encode("latin-1"))
                elif line.startswith("endless:"):  # a line of N bytes that never ends
                    self.conn.sendall(b"220 " + b"x" * int(line[8:]))
                elif line.startswith("sleep:"):  # the next line comes later
                    time.sleep(int(line[6:]) / 1000.0)
                else:
                    self.send(line)
        self.reader = self.lines()
        for line in self.reader:
            if not self.command(line):
                return
            while self.held is not None:
                line, self.held = self.held, None
                if not self.command(line):
                    return

    def command(self, line):
        """False once the session is over."""
        if self.hangup:
            self.conn.shutdown(socket.SHUT_RDWR)
            return False
        log(line)
        cmd, _, arg = line.partition(" ")
        cmd = cmd.upper()
        mark("command " + cmd)
        if cmd in ARGS.close_on:
            mark("close-on " + cmd)
            self.conn.shutdown(socket.SHUT_RDWR)
            return False
        if cmd in ARGS.stall:
            return True
        if cmd in SLOW:
            time.sleep(SLOW[cmd] / 1000.0)
        if cmd in TRICKLE:
            # Until the client goes away (a failed send ends the session).
            while True:
                self.send("250-Still working on %s." % cmd)
                time.sleep(TRICKLE[cmd] / 1000.0)
        if cmd in ARGS.refuse:
            self.send("502 %s not implemented." % cmd)
            return True
        SEEN[cmd] = SEEN.get(cmd, 0) + 1
        early = EARLY.get(cmd, EARLY.get("%s:%d" % (cmd, SEEN[cmd])))
        self.early_made = early is not None
        if early is not None:
            if cmd == "PORT":
                self.close_data()
                n = [int(x) for x in arg.split(",")]
                self.active_to = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
            self.connect_data()
            self.data.sendall(early.encode("latin-1"))
        if not self.handle(cmd, arg):
            return False
        for _ in range(STRAY.get(cmd, 0)):
            self.send("500 Nobody asked for this.")
        return True

    def handle(self, cmd, arg):
        if cmd == "USER":
            self.send("331 Password, please.")
        elif cmd == "PASS":
            self.send("230 Logged in.")
        elif cmd == "PWD":
            self.send('257 "/" is the current folder.')
        elif cmd == "CWD":
            self.send("250 Folder changed.")
        elif cmd == "AUTH" and TLS is not None:
            after = "\r\n".join(ARGS.after_auth.split("|")).encode("latin-1")
            self.conn.sendall(b"234 Go ahead.\r\n" + after)
            while ARGS.auth_gate and not os.path.exists(ARGS.auth_gate):
                time.sleep(0.02)
            self.conn = TLS.wrap_socket(self.conn, server_side=True)
        elif cmd == "PBSZ":
            self.send("200 PBSZ=0")
        elif cmd == "PROT":
            self.protected = arg.upper() == "P"
            self.send("200 Protection set.")
        elif cmd == "SIZE":
            path = os.path.join(ARGS.root, arg)
            if os.path.isfile(path):
                self.send("213 %d" % os.path.getsize(path))
            else:
                self.send("550 No such file.")
        elif cmd == "REST":
            if ARGS.no_rest:
                self.send("502 REST not implemented.")
            else:
                self.rest = 0 if ARGS.ignore_rest else int(arg)
                self.send("350 Restarting at %s." % arg)
        elif cmd == "TYPE":
            self.send("200 Type set.")
        elif cmd == "PASV":
            self.close_data()
            self.listener = socket.socket()
            self.listener.bind(("127.0.0.1", 0))
            self.listener.listen(1)
            port = self.listener.getsockname()[1]
            with LOG_LOCK:
                PASVS[0] += 1
                closed = PASVS[0] == ARGS.pasv_closed
                text = PASV_TEXT.get(PASVS[0])
            if closed:
                self.listener.close()
                self.listener = None
            if text is not None:
                self.send(text)
                return True
            self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port >> 8, port & 255))
        elif cmd == "PORT":
            # Only the data connection made for this PORT's early data stays.
            if not self.early_made:
                self.close_data()
            n = [int(x) for x in arg.split(",")]
            self.active_to = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
            self.send("200 PORT command successful.")
        elif cmd == "NLST":
            names = "".join(n + "\r\n" for n in sorted(os.listdir(ARGS.root)))
            self.play("150;open;data;close;wait:50;reply:226 Listed.", names.encode("latin-1"), marked=False)
        elif cmd == "RETR":
            path = os.path.join(ARGS.root, arg)
            if not os.path.isfile(path):
                self.close_data()
                self.send("550 No such file.")
                return True
            with open(path, "rb") as f:
                f.seek(self.rest)
                content = bytearray(f.read())
            mark("retr %d" % self.rest)
            self.offset = self.rest
            self.rest = 0
            self.play(script_of(arg), content)
        elif cmd == "QUIT":
            self.send("221 Goodbye.")
            return False
        else:
            self.send("502 Not implemented.")
        return True

    def connect_data(self):
        if self.listener is not None:
            self.listener.settimeout(10)
            self.data, _ = self.listener.accept()
        elif self.active_to is not None:
            self.data = socket.create_connection(self.active_to, timeout=10)

    def secure_data(self):
        self.data = TLS.wrap_socket(self.data, server_side=True)

    def open_data(self):
        if self.data is None:
            self.connect_data()
        if self.protected:
            self.secure_data()

    def end_data(self):
        """Ends a TLS data connection with close_notify, as a server should."""
        if isinstance(self.data, ssl.SSLSocket):
            try:
                self.data.settimeout(5)
                self.data = self.data.unwrap()
            except OSError:
                pass
        self.data.close()

    def close_data(self):
        for s in (self.data, self.listener):
            if s is not None:
                s.close()
        self.data = self.listener = None

    def play(self, script, content, marked=True):
        self.sent = 0
        self.marked = marked
        for step in script.split(";"):
            try:
                self.step(step, content)
            except OSError:
                pass  # the client closed the data connection: play on
        self.close_data()

    def step(self, step, content):
        name, _, value = step.partition(":")
        if name == "open":
            self.open_data()
        elif name == "connect":
            self.connect_data()
        elif name == "secure":
            self.secure_data()
        elif name == "plain":
            self.data.sendall(value.encode("latin-1"))
        elif name == "pieces":
            size = int(value)
            while self.sent < len(content):
                end = min(len(content), self.sent + size)
                self.data.sendall(memoryview(content)[self.sent:end])
                self.sent = end
        elif name in ("150", "125"):
            size = int(value) if value else len(content)
            self.send("%s Opening BINARY mode data connection (%d bytes)." % (name, size))
        elif name == "data":
            end = len(content) if not value else min(len(content), self.sent + int(value))
            start, self.sent = self.sent, end
            if start == 0 and end > 0 and self.marked:
                mark("first-byte")
            self.data.sendall(memoryview(content)[start:end])
            if self.marked:
                mark("data %d" % (end - start))
        elif name == "paced":
            size, pause = (int(x) for x in value.split(":"))
            self.data.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, size)
            start = self.sent
            try:
                while self.sent < len(content):
                    end = min(len(content), self.sent + size)
                    self.data.sendall(memoryview(content)[self.sent:end])
                    self.sent = end
                    time.sleep(pause / 1000.0)
            finally:
                mark("data %d" % (self.sent - start))
        elif name == "corrupt":
            at = int(value) - self.offset
            if 0 <= at < len(content):
                content[at] ^= 0xFF
        elif name == "close":
            if self.marked:
                mark("close")
            self.end_data()
            self.data = None
        elif name == "reset":
            mark("reset")
            self.data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.data.close()
            self.data = None
        elif name == "reply":
            self.send("\r\n".join(value.split("|")))
        elif name == "wait":
            time.sleep(int(value) / 1000.0)
        elif name == "hold":
            self.held = next(self.reader, None)
        elif name == "intrude":
            # Active mode: a third party (another loopback address) gets to
            # the client's listening port first and sends its own bytes.
            intruder = socket.socket()
            intruder.bind(("127.0.0.2", 0))
            intruder.settimeout(10)
            intruder.connect(self.active_to)
            try:
                intruder.sendall(b"bytes of somebody else, not of the server\n")
            finally:
                time.sleep(0.2)
                intruder.close()
        elif name == "hangup":
            self.hangup = True
        elif name == "touch":
            open(value, "a").close()
        elif name == "exit":
            mark("exit")
            os._exit(0)
        elif name == "closelisten":
            self.listener.close()
            self.listener = None


def serve(conn):
    mark("accept")
    try:
        Session(conn).run()
    except OSError:
        pass
    finally:
        conn.close()


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    parent = os.getppid()
    started = time.time()

    def watch():
        while True:
            time.sleep(0.5)
            if os.getppid() != parent or time.time() - started > ARGS.max_seconds:
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    sys.stdout.write("PORT %d\n" % server.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
