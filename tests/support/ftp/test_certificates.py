"""Certificates for the TLS tests, made with openssl at test time.

make_certificates(work, name) writes to the folder work: ca.pem, a test
authority; server.pem and server.key, a server certificate for name (an
address or a host name) signed by it; other-ca.pem, an authority that
signed nothing. Returns the server's key and certificate files.
"""

import ipaddress
import os
import subprocess


# Elliptic-curve keys: made at once, even on a busy machine.
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_authority(work, name):
    key, cert = os.path.join(work, name + ".key"), os.path.join(work, name + ".pem")
    openssl("req", "-x509", *KEY, "-nodes", "-keyout", key, "-out", cert,
            "-days", "2", "-subj", "/CN=KVN7 test authority " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def make_certificates(work, name):
    ca_key, ca_cert = make_authority(work, "ca")
    make_authority(work, "other-ca")
    key, request, cert = (os.path.join(work, "server" + s) for s in (".key", ".csr", ".pem"))
    try:
        ipaddress.ip_address(name)
        alt = "IP:" + name
    except ValueError:
        alt = "DNS:" + name
    openssl("req", *KEY, "-nodes", "-keyout", key, "-out", request,
            "-subj", "/CN=" + name)
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n" % alt)
    openssl("x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
            "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return key, cert
