#!/usr/bin/python3
"""IPv6 and names of several addresses: connection time and throughput.

Two vsftpd instances serve the same folder, one on 127.0.0.1 and one on ::1.
Measured with ftpbench (log in, list, retrieve every file, transfer_s):

  connect  a folder of one small file, by 127.0.0.1, and by a name whose
           addresses are ::1 at a port whose queue is full (the system drops
           the SYNs: the address never answers) and 127.0.0.1 at the server;
           goal: the name costs at most 0.3 s more than the address.
  1 GiB    one file of --big-mib MiB over ::1 and over 127.0.0.1, passive and
           active (EPSV/EPRT against PASV/PORT); goal: IPv6 within 5 %.

Prints a table and writes it to bench/results/.

  bench/ipv6.py --ftpbench build/bench/ftpbench [--runs N] [--big-mib MIB]
"""

import argparse
import os
import shutil
import socket
import tempfile
import time
from pathlib import Path

from bench import HOST, MIB, REPO, Vsftpd, clear_folder, measure, median, report, write_random_file


class SilentPort:
    """A listener on ::1 whose accept queue is full: connects to it hang."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET6)
        self.listener.bind(("::1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(3):
            s = socket.socket(socket.AF_INET6)
            s.setblocking(False)
            try:
                s.connect(("::1", self.port))
            except BlockingIOError:
                pass
            self.fillers.append(s)

    def close(self):
        for s in self.fillers + [self.listener]:
            s.close()


def run_ftpbench(ftpbench, host, port, folder, out, extra, timeout):
    clear_folder(out)
    m = measure([str(ftpbench), host, str(port), "anonymous", "bench@example.com", folder,
                 str(out)] + extra, out.parent, dict(os.environ), timeout)
    if m.status != 0:
        raise RuntimeError("ftpbench %s %s failed: %s" % (host, " ".join(extra), m.stderr.strip()))
    fields = dict(item.split("=") for item in m.stdout.split())
    return float(fields["transfer_s"])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ftpbench", type=Path, default=REPO / "build/bench/ftpbench")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--big-mib", type=int, default=1024)
    p.add_argument("--timeout", type=float, default=600)
    args = p.parse_args()
    shm = Path("/dev/shm")
    parent = shm if shm.is_dir() and shutil.disk_usage(shm).free > 3 * args.big_mib * MIB else None
    work = Path(tempfile.mkdtemp(prefix="kvn7-ipv6-", dir=parent))
    rows, goals = [], []
    servers, silent = [], None
    try:
        root = work / "root"
        (root / "small").mkdir(parents=True)
        (root / "big").mkdir()
        write_random_file(root / "small" / "small.bin", 4096)
        write_random_file(root / "big" / "big.bin", args.big_mib * MIB)
        os.chmod(work, 0o755)
        v4 = Vsftpd(work, root)
        servers.append(v4)
        v6 = Vsftpd(work, root, address="::1")
        servers.append(v6)
        silent = SilentPort()
        out = work / "out"
        ftpbench = args.ftpbench.resolve()

        by_address = [run_ftpbench(ftpbench, HOST, v4.port, "small", out, [], args.timeout)
                      for _ in range(args.runs)]
        dual = "addresses=::1/%d,%s/%d" % (silent.port, HOST, v4.port)
        by_name = [run_ftpbench(ftpbench, "dual-stack.bench", v4.port, "small", out, [dual],
                                args.timeout) for _ in range(args.runs)]
        extra = median(by_name) - median(by_address)
        rows.append("connect and fetch one 4 KiB file, by 127.0.0.1: %.3f s; by a name whose "
                    "::1 never answers: %.3f s; difference %.3f s" % (
                        median(by_address), median(by_name), extra))
        goals.append("%s: a silent IPv6 address costs %.3f s (goal: at most 0.3 s)" % (
            "met" if extra <= 0.3 else "NOT MET", extra))

        for mode, options in (("passive", []), ("active", ["active"])):
            over4 = [run_ftpbench(ftpbench, HOST, v4.port, "big", out, options, args.timeout)
                     for _ in range(args.runs)]
            over6 = [run_ftpbench(ftpbench, "::1", v6.port, "big", out, options, args.timeout)
                     for _ in range(args.runs)]
            ratio = median(over6) / median(over4)
            rows.append("%d MiB %s, over 127.0.0.1: %.3f s; over ::1: %.3f s; ratio %.3f" % (
                args.big_mib, mode, median(over4), median(over6), ratio))
            goals.append("%s: %s over IPv6 at %.1f %% of the IPv4 time (goal: within 5 %%)" % (
                "met" if ratio <= 1.05 else "NOT MET", mode, 100 * ratio))
    finally:
        if silent:
            silent.close()
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    stamp = time.strftime("%Y%m%d-%H%M%S")
    lines = ["KVN7 IPv6 benchmark, %s, median of %d runs, %s, %d cores, load average %.1f "
              "at the end" % (stamp, args.runs, os.uname().nodename, os.cpu_count(),
                              os.getloadavg()[0]), ""] + rows + [""] + goals
    report("ipv6", lines, stamp)


if __name__ == "__main__":
    main()
