#!/usr/bin/python3
"""vsftpd with TLS forced for logins and data, for the tests.

Makes the test certificates for --name (test_certificates.py) in --work and
runs vsftpd there as a
standalone server on a free loopback port (of --address: 127.0.0.1 or ::1),
serving --root anonymously, read only. Data connections must resume the
control connection's TLS session. With --plain, TLS is off.
Prints "PORT <n>" once it accepts connections. Ends, with every vsftpd
process, on SIGTERM, when its parent goes away or after --max-seconds.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import time

from test_certificates import make_certificates


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--name", default="127.0.0.1", help="what the certificate names")
    p.add_argument("--address", default="127.0.0.1", help="the loopback address to listen on")
    p.add_argument("--plain", action="store_true", help="without TLS")
    p.add_argument("--max-seconds", type=float, default=280.0)
    return p.parse_args()


def family(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def free_port(address):
    with socket.socket(family(address)) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def listen_lines(address, port):
    if family(address) == socket.AF_INET6:
        return ["listen=NO", "listen_ipv6=YES", "listen_address6=%s" % address]
    return ["listen=YES", "listen_ipv6=NO", "listen_address=%s" % address,
            "pasv_address=%s" % address]


def tls_lines(plain, key, cert):
    if plain:
        return ["ssl_enable=NO"]
    return ["ssl_enable=YES", "allow_anon_ssl=YES",
            "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES",
            "require_ssl_reuse=YES",
            "rsa_cert_file=%s" % cert, "rsa_private_key_file=%s" % key]


def write_config(work, root, address, port, plain, key, cert):
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    os.chmod(empty, 0o755)
    pasv = free_port(address)
    config = os.path.join(work, "vsftpd.conf")
    with open(config, "w") as f:
        f.write("\n".join(listen_lines(address, port) + [
            "listen_port=%d" % port, "background=NO",
            "anonymous_enable=YES", "local_enable=NO", "write_enable=NO",
            "anon_root=%s" % root, "secure_chroot_dir=%s" % empty,
            "pasv_enable=YES",
            # One port for passive connections is plenty for one client.
            "pasv_min_port=%d" % pasv, "pasv_max_port=%d" % pasv,
            "port_enable=YES", "connect_from_port_20=NO",
            "xferlog_enable=NO", "dirmessage_enable=NO"] + tls_lines(plain, key, cert) + [
            "isolate=NO", "isolate_network=NO", "seccomp_sandbox=NO", "",
        ]))
    return config


def wait_for_port(address, port, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            socket.create_connection((address, port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    args = parse_args()
    key, cert = make_certificates(args.work, args.name)
    port = free_port(args.address)
    config = write_config(args.work, args.root, args.address, port, args.plain, key, cert)
    log = open(os.path.join(args.work, "vsftpd.out"), "wb")
    server = subprocess.Popen(["/usr/sbin/vsftpd", config], stdin=subprocess.DEVNULL,
                              stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

    def stop(*_):
        try:
            os.killpg(server.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        server.wait()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    if not wait_for_port(args.address, port, 10):
        stop()
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    parent, end = os.getppid(), time.monotonic() + args.max_seconds
    while os.getppid() == parent and time.monotonic() < end and server.poll() is None:
        time.sleep(0.2)
    stop()


if __name__ == "__main__":
    main()
