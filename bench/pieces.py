#!/usr/bin/python3
"""A file sent in small TLS records: processor time over TLS against plain.

The scripted test server sends one 200 KB file in writes of 256 bytes, each
its own TLS record over TLS; ftpbench fetches it over TLS and in plain, runs
alternating. A record that has arrived in part must cost nothing until its
rest comes, so the TLS runs may take at most 3 times the processor time of
the plain ones. Prints the figures and the goal; writes them to
bench/results/pieces-*.txt.

  bench/pieces.py [--ftpbench build/bench/ftpbench] [--runs N]
"""

import argparse
import os
import resource
import statistics
import subprocess
import tempfile
from pathlib import Path

from bench import REPO, report

SERVER = REPO / "tests/support/ftp/scripted_server.py"
SCRIPT = "150;open;pieces:256;close;wait:50;reply:226 Transfer complete."


def start_server(root, tls_work):
    argv = ["/usr/bin/python3", str(SERVER), "--root", str(root), "--default-script", SCRIPT]
    if tls_work:
        argv += ["--tls-work", str(tls_work)]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError("the scripted server did not start: %r" % line)
    return proc, int(line.split()[1])


def cpu_of(argv, env, out):
    """Processor time (user + system) of one run; the file must arrive whole."""
    for p in out.iterdir():
        p.unlink()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=300)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        raise RuntimeError("ftpbench failed: %s %s" % (proc.stdout, proc.stderr))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ftpbench", type=Path, default=REPO / "build/bench/ftpbench")
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="kvn7-pieces-") as work:
        work = Path(work)
        (work / "root").mkdir()
        (work / "tls").mkdir()
        (work / "out").mkdir()
        content = os.urandom(200 * 1000)
        (work / "root" / "pieces.bin").write_bytes(content)
        servers = {"plain": start_server(work / "root", None),
                   "tls": start_server(work / "root", work / "tls")}
        figures = {"plain": [], "tls": []}
        try:
            for run in range(args.runs):
                for name in (("plain", "tls") if run % 2 == 0 else ("tls", "plain")):
                    port = servers[name][1]
                    env = dict(os.environ)
                    if name == "tls":
                        env.update(KVN7_TLS="require", KVN7_TLS_CA=str(work / "tls" / "ca.pem"))
                    argv = [str(args.ftpbench), "127.0.0.1", str(port), "anonymous", "bench@", "/",
                            str(work / "out")]
                    figures[name].append(cpu_of(argv, env, work / "out"))
                    if (work / "out" / "pieces.bin").read_bytes() != content:
                        raise RuntimeError("the file arrived changed")
        finally:
            for proc, _ in servers.values():
                proc.kill()
    lines = ["200 KB in 256-byte writes, processor time of ftpbench (s), %d runs each:" % args.runs]
    for name, values in figures.items():
        lines.append("  %-5s median %.3f [%.3f-%.3f]" % (name, statistics.median(values), min(values),
                                                      max(values)))
    ratio = statistics.median(figures["tls"]) / max(statistics.median(figures["plain"]), 0.001)
    lines.append("%-7s TLS at most 3x plain: %.2fx" % ("met" if ratio <= 3 else "NOT met", ratio))
    report("pieces", lines)


if __name__ == "__main__":
    main()
