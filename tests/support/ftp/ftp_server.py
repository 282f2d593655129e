#!/usr/bin/python3
"""FTP server for the tests: serves one folder to one user on loopback.

Binds a free port (or --port) on 127.0.0.1, prints "PORT <n>" on standard output once it
accepts connections, and can misbehave on purpose (options below) so that the
client's error paths meet a real server. It ends by itself when its parent
process goes away or after --max-seconds, so a crashed test leaves nothing
running.
"""

import argparse
import os
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer, AuthenticationFailed
from pyftpdlib.handlers import (FTPHandler, DTPHandler, TLS_DTPHandler, TLS_FTPHandler,
                                proto_cmds)
from pyftpdlib.servers import FTPServer


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True, help="folder served to the user")
    p.add_argument("--user", default="tarnel")
    p.add_argument("--password", default="qa57re19")
    p.add_argument("--account", default="",
                   help="answer a good PASS with 332 and want ACCT with this")
    p.add_argument("--greeting", action="append", default=[],
                   help="a raw greeting line (repeatable), instead of one 220")
    p.add_argument("--reply", action="append", default=[],
                   help="CMD=TEXT: answer CMD (or the whole line 'CMD arg') "
                        "with TEXT ('\\n' splits lines)")
    p.add_argument("--stall", action="append", default=[],
                   help="never answer this command")
    p.add_argument("--close-on", action="append", default=[],
                   help="close the control connection when this command (or "
                        "this whole line 'CMD arg') comes")
    p.add_argument("--nlst-file", default="",
                   help="NLST: send the bytes of this file as the listing")
    p.add_argument("--drop-data-after", type=int, default=-1,
                   help="RETR: reset the data connection after this many bytes")
    p.add_argument("--listing-size", type=int, default=-1,
                   help="NLST/LIST: send this many bytes of generated names")
    p.add_argument("--masquerade", default="",
                   help="address announced in 227 replies")
    p.add_argument("--tls-name", default="",
                   help="offer TLS (AUTH TLS) with a certificate for this name, made "
                        "in --tls-work with its authority ca.pem (test_certificates.py)")
    p.add_argument("--tls-work", default="")
    p.add_argument("--tls-validity", default="current",
                   choices=["current", "expired", "not-yet-valid"],
                   help="with --tls-name: the dates of the server's certificate")
    p.add_argument("--after-auth", default="",
                   help="with --tls-name: a line sent in plain together with the 234 "
                        "that agrees to TLS, before the handshake")
    p.add_argument("--cut-tls-data-after", type=int, default=-1,
                   help="RETR over TLS: end the data connection after this many bytes "
                        "without TLS's close_notify, and report the transfer complete")
    p.add_argument("--log", default="", help="file that receives every command line")
    p.add_argument("--ends-log", default="",
                   help="file that receives a line when a control connection has ended")
    p.add_argument("--max-seconds", type=float, default=280.0)
    p.add_argument("--port", type=int, default=0, help="the loopback port to listen on (0: a free one)")
    return p.parse_args()


ARGS = parse_args()


def generated_listing(size):
    """Lines of names (file0000000.bin, file0000001.bin, ...; they repeat
    after 4096) cut to exactly size bytes."""
    block = b"".join(b"file%07d.bin\r\n" % i for i in range(4096))
    return (block * (size // len(block) + 1))[:size]


class DroppingDTPHandler(DTPHandler):
    """Sends the first --drop-data-after bytes of a file, then resets."""

    def send(self, data):
        left = ARGS.drop_data_after - self.tot_bytes_sent
        if left <= 0:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                   struct.pack("ii", 1, 0))
            self._resp = ("426 Connection closed; transfer aborted.", print)
            self.close()
            return 0
        return DTPHandler.send(self, data[:left])

    def use_sendfile(self):
        return False


class CuttingTLSDTPHandler(TLS_DTPHandler):
    """Ends the data connection after --cut-tls-data-after bytes with the
    connection's own end but no close_notify, as a man in the middle could,
    and says 226 as if the whole file had been sent."""

    def send(self, data):
        left = ARGS.cut_tls_data_after - self.tot_bytes_sent
        if left <= 0:
            self.socket.sock_shutdown(socket.SHUT_WR)
            self._resp = ("226 Transfer complete.", print)
            self.close()
            return 0
        return TLS_DTPHandler.send(self, data[:left])

    def use_sendfile(self):
        return False


class TestFTPHandler(FTPHandler):
    proto_cmds = dict(proto_cmds)
    proto_cmds["ACCT"] = dict(perm=None, auth=False, arg=True,
                              help="Syntax: ACCT <SP> account.")
    auth_failed_timeout = 0.05
    _account_home = None

    def handle(self):
        if not ARGS.greeting:
            return FTPHandler.handle(self)
        self.on_connect()
        for line in ARGS.greeting:
            self.push(line + "\r\n")

    def pre_process_command(self, line, cmd, arg):
        if ARGS.log:
            with open(ARGS.log, "a") as f:
                f.write(line + "\n")
        if cmd in ARGS.stall:
            return
        if cmd in ARGS.close_on or line in ARGS.close_on:
            # The server hangs up: its side of the control connection ends,
            # and a data connection stays as it is until the client has
            # closed its own. The client so learns of the loss from the
            # control connection, never first from a data connection reset
            # by the same hang-up.
            self.socket.shutdown(socket.SHUT_WR)
            return
        for canned in ARGS.reply:
            name, _, text = canned.partition("=")
            if name == cmd or name == line:
                lines = text.split("\n")
                for extra in lines[:-1]:
                    self.push(extra + "\r\n")
                self.respond(lines[-1])
                return
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def on_disconnect(self):
        # After the connection's last command line was logged.
        if ARGS.ends_log:
            with open(ARGS.ends_log, "a") as f:
                f.write("ended\n")

    def ftp_PASS(self, line):
        if not ARGS.account or self.authenticated or not self.username:
            return FTPHandler.ftp_PASS(self, line)
        try:
            self.authorizer.validate_authentication(self.username, line, self)
        except AuthenticationFailed as err:
            return self.handle_auth_failed(str(err), line)
        self._account_home = self.authorizer.get_home_dir(self.username)
        self._account_password = line
        self.respond("332 Need account for login.")

    def ftp_ACCT(self, line):
        if self._account_home is None or line != ARGS.account:
            self.respond("530 Account not accepted.")
            return
        self.handle_auth_success(self._account_home, self._account_password,
                                 "Account accepted, login successful.")

    def _send_generated_listing(self, cmd):
        self.push_dtp_data(generated_listing(ARGS.listing_size), cmd=cmd)

    def ftp_NLST(self, path):
        if ARGS.nlst_file:
            with open(ARGS.nlst_file, "rb") as f:
                return self.push_dtp_data(f.read(), cmd="NLST")
        if ARGS.listing_size < 0:
            return FTPHandler.ftp_NLST(self, path)
        self._send_generated_listing("NLST")

    def ftp_LIST(self, path):
        if ARGS.listing_size < 0:
            return FTPHandler.ftp_LIST(self, path)
        self._send_generated_listing("LIST")


class TlsTestFTPHandler(TestFTPHandler, TLS_FTPHandler):
    proto_cmds = dict(TLS_FTPHandler.proto_cmds)
    proto_cmds["ACCT"] = TestFTPHandler.proto_cmds["ACCT"]
    tls_control_required = True
    tls_data_required = True

    def ftp_AUTH(self, line):
        if not ARGS.after_auth or line.upper() != "TLS":
            return TLS_FTPHandler.ftp_AUTH(self, line)
        # One write: the client receives both lines before its handshake.
        self.push("234 AUTH TLS successful.\r\n" + ARGS.after_auth + "\r\n")
        self.secure_connection(self.ssl_context)


def main():
    global TestFTPHandler
    if ARGS.tls_name:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from test_certificates import make_certificates
        key, cert = make_certificates(ARGS.tls_work, ARGS.tls_name, ARGS.tls_validity)
        TlsTestFTPHandler.certfile, TlsTestFTPHandler.keyfile = cert, key
        if ARGS.cut_tls_data_after >= 0:
            TlsTestFTPHandler.dtp_handler = CuttingTLSDTPHandler
        TestFTPHandler = TlsTestFTPHandler
    authorizer = DummyAuthorizer()
    authorizer.add_user(ARGS.user, ARGS.password, ARGS.root, perm="elr")
    TestFTPHandler.authorizer = authorizer
    if ARGS.masquerade:
        TestFTPHandler.masquerade_address = ARGS.masquerade
    if ARGS.drop_data_after >= 0:
        TestFTPHandler.dtp_handler = DroppingDTPHandler
    # Quiet: the tests read only the port line from standard output.
    import logging
    logging.basicConfig(level=logging.CRITICAL)

    server = FTPServer(("127.0.0.1", ARGS.port), TestFTPHandler)
    parent = os.getppid()

    def watch_parent():
        if os.getppid() != parent:
            os._exit(0)

    server.ioloop.call_every(0.5, watch_parent)
    server.ioloop.call_later(ARGS.max_seconds, lambda: os._exit(0))
    sys.stdout.write("PORT %d\n" % server.address[1])
    sys.stdout.flush()
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main()
