#!/usr/bin/python3
"""vsftpd with TLS forced for logins and data, for the tests.

Makes the test certificates for --name (test_certificates.py) in --work and
runs vsftpd there as a
standalone server on a free loopback port, serving --root anonymously, read
only. Data connections must resume the control connection's TLS session.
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
    p.add_argument("--max-seconds", type=float, default=280.0)
    return p.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(work, root, port, key, cert):
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    os.chmod(empty, 0o755)
    pasv = free_port()
    config = os.path.join(work, "vsftpd.conf")
    with open(config, "w") as f:
        f.write("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
            "listen_port=%d" % port, "background=NO",
            "anonymous_enable=YES", "local_enable=NO", "write_enable=NO",
            "anon_root=%s" % root, "secure_chroot_dir=%s" % empty,
            "pasv_enable=YES", "pasv_address=127.0.0.1",
            # One port for passive connections is plenty for one client.
            "pasv_min_port=%d" % pasv, "pasv_max_port=%d" % pasv,
            "port_enable=YES", "connect_from_port_20=NO",
            "xferlog_enable=NO", "dirmessage_enable=NO",
            "ssl_enable=YES", "allow_anon_ssl=YES",
            "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES",
            "require_ssl_reuse=YES",
            "rsa_cert_file=%s" % cert, "rsa_private_key_file=%s" % key,
            "isolate=NO", "isolate_network=NO", "seccomp_sandbox=NO", "",
        ]))
    return config


def wait_for_port(port, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    args = parse_args()
    key, cert = make_certificates(args.work, args.name)
    port = free_port()
    config = write_config(args.work, args.root, port, key, cert)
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
    if not wait_for_port(port, 10):
        stop()
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    parent, end = os.getppid(), time.monotonic() + args.max_seconds
    while os.getppid() == parent and time.monotonic() < end and server.poll() is None:
        time.sleep(0.2)
    stop()


if __name__ == "__main__":
    main()
