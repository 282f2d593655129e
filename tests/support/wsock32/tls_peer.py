#!/usr/bin/python3
"""A TLS server for one connection, for the socket library's tests.

Makes the test certificates for 127.0.0.1 in --work (ca.pem is the
authority), prints "PORT <n>", accepts one connection, makes the TLS
handshake, sends each --record as a TLS record of its own, then ends the
connection: with close_notify (--end close_notify) or cut without it
(--end cut). With --halves, each record is sent in two parts, the first
once the client has sent a byte, the second once it has sent another, so
that the client meets a record that has arrived in part. Ends by itself
after --max-seconds.
"""

import argparse
import os
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ftp"))
from test_certificates import make_certificates  # noqa: E402


def send_in_halves(context, conn, records):
    """TLS over memory buffers, so that a record's bytes can be split."""
    context.num_tickets = 0  # nothing but the records after the handshake
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)

    def flush():
        data = outgoing.read()
        if data:
            conn.sendall(data)

    def until(call):
        while True:
            try:
                result = call()
                flush()
                return result
            except ssl.SSLWantReadError:
                flush()
                chunk = conn.recv(65536)
                if not chunk:
                    os._exit(0)
                incoming.write(chunk)

    until(tls.do_handshake)
    for record in records:
        tls.write(record.encode())
        data = outgoing.read()
        until(lambda: tls.read(1))
        conn.sendall(data[:len(data) // 2])
        until(lambda: tls.read(1))
        conn.sendall(data[len(data) // 2:])
    try:
        tls.unwrap()
    except ssl.SSLWantReadError:
        pass
    flush()
    conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--work", required=True)
    p.add_argument("--record", action="append", default=[])
    p.add_argument("--end", choices=["close_notify", "cut"], default="close_notify")
    p.add_argument("--halves", action="store_true")
    p.add_argument("--max-seconds", type=float, default=60.0)
    args = p.parse_args()
    threading.Timer(args.max_seconds, lambda: os._exit(0)).start()

    key, cert = make_certificates(args.work, "127.0.0.1")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.create_server(("127.0.0.1", 0))
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    conn, _ = listener.accept()
    if args.halves:
        send_in_halves(context, conn, args.record)
        os._exit(0)
    tls = context.wrap_socket(conn, server_side=True)
    for record in args.record:
        tls.sendall(record.encode())
    if args.end == "close_notify":
        tls.unwrap().close()
    else:
        tls.shutdown(socket.SHUT_RDWR)  # the connection's own end, no close_notify
        conn.close()
    os._exit(0)


if __name__ == "__main__":
    main()
