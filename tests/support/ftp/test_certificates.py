"""Certificates for the TLS tests, made with openssl at test time.

make_certificates(work, name, validity) writes to the folder work: ca.pem,
a test authority; server.pem and server.key, a server certificate for name
(an address or a host name) signed by it; other-ca.pem, an authority that
signed nothing. Returns the server's key and certificate files.

validity sets the server certificate's dates: "current" (valid from an hour
ago for two days), "expired" (ended a day ago) or "not-yet-valid" (starts
in a day).
"""

import datetime
import ipaddress
import os
import subprocess


# Elliptic-curve keys: made at once, even on a busy machine.
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]

# The server certificate's dates, as days from now.
VALIDITY = {
    "current": (-1 / 24, 2),
    "expired": (-3, -1),
    "not-yet-valid": (1, 3),
}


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


def sign(work, ca_key, ca_cert, request, ext, cert, validity):
    """Signs request with the authority, with explicit start and end dates
    (which only openssl's "ca" command takes); its records stay in work."""
    config = os.path.join(work, "ca.cnf")
    with open(config, "w") as f:
        f.write("[ca]\ndefault_ca = test\n"
                "[test]\ndatabase = %s\nnew_certs_dir = %s\nserial = %s\n"
                "default_md = sha256\npolicy = any\n"
                "[any]\ncommonName = supplied\n"
                % (os.path.join(work, "ca-index.txt"), work, os.path.join(work, "ca-serial")))
    open(os.path.join(work, "ca-index.txt"), "w").close()
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = (now + datetime.timedelta(days=d) for d in VALIDITY[validity])
    openssl("ca", "-batch", "-config", config, "-cert", ca_cert, "-keyfile", ca_key,
            "-rand_serial", "-notext", "-in", request, "-out", cert, "-extfile", ext,
            "-startdate", start.strftime("%Y%m%d%H%M%SZ"),
            "-enddate", end.strftime("%Y%m%d%H%M%SZ"))


def make_certificates(work, name, validity="current"):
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
    sign(work, ca_key, ca_cert, request, ext, cert, validity)
    return key, cert
