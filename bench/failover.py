#!/usr/bin/python3
"""What a failing main server costs a run that has a healthy mirror.

The main server fails in one phase, the mirror (the scripted test server,
serving the same four files and their checksum list) is healthy, and
KVN7_RETRIES=0. For each phase: the run's wall time, less that of a run
against the mirror alone (measured in the same session), is the time from
the failure to the run's end beyond the transfers themselves. Goals: at
most 35 s for a silent or trickling server, at most 5 s for the rest.

  refuses        nobody listens on the main server's port
  silent         the main server accepts, and never greets
  trickles       it answers CWD with a continuation line every 20 s, for ever
  drops-listing  it closes the control connection at NLST (pyftpdlib)
  drops-file     it goes away 1000 bytes into b.bin
  refuses-list   it answers 550 to SHA256SUMS

Every run must end with exit 0 and every file whole. Prints a table (min
and max of the runs) and writes it to bench/results/.

  bench/failover.py --program build/bench/kvn7setup [--runs N]
"""

import argparse
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench import HOST, REPO, report

SCRIPTED = REPO / "tests" / "support" / "ftp" / "scripted_server.py"
PYFTPD = REPO / "tests" / "support" / "ftp" / "ftp_server.py"
FILES = {"a.bin": os.urandom(200000), "b.bin": os.urandom(300000), "c.bin": os.urandom(100000),
         "Setup.exe": b"#!/bin/sh\nexit 0\n"}
LOCAL = {"Setup.exe": "SetupKVN7.exe"}  # the installer's local name
SUMS = "".join("%s  %s\n" % (hashlib.sha256(b).hexdigest(), n) for n, b in FILES.items()).encode()

PHASES = {
    "refuses": None,
    "silent": ["--greeting", "none"],
    "trickles": ["--trickle", "CWD=20000"],
    "drops-listing": "pyftpdlib",
    "drops-file": ["--script", "b.bin=150;open;data:1000;wait:200;exit"],
    "refuses-list": ["--script", "SHA256SUMS=reply:550 Permission denied."],
}


def serve(root, args, scripted=True):
    """Starts a server on root; returns (process, port)."""
    command = [str(SCRIPTED if scripted else PYFTPD), "--root", str(root), "--max-seconds", "400"] + args
    proc = subprocess.Popen(["/usr/bin/python3"] + command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("PORT "):
        raise SystemExit("server did not start: " + line)
    return proc, int(line.split()[1])


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fill(root, product_folder):
    folder = root / "KVN7_program" if product_folder else root
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in FILES.items():
        (folder / name).write_bytes(data)
    (folder / "SHA256SUMS").write_bytes(SUMS)


def run_program(program, work, servers):
    drive = work / "c-drive"
    shutil.rmtree(drive, ignore_errors=True)
    (drive / "Ravelstone").mkdir(parents=True)
    env = dict(os.environ, KVN7_FRONTEND="console", KVN7_ANSWER="no", KVN7_RETRIES="0",
               KVN7_SERVER=",".join("%s:%d" % (HOST, p) for p in servers), KVN7_ROOT=str(drive),
               HOME=str(work), LC_ALL="C.UTF-8")
    start = time.monotonic()
    done = subprocess.run([str(program), "KVN7", "E"], input=b"download\n", env=env, capture_output=True,
                          timeout=300)
    took = time.monotonic() - start
    whole = all((drive / "Ravelstone" / LOCAL.get(n, n)).read_bytes() == b for n, b in FILES.items())
    if done.returncode != 0 or not whole:
        tail = done.stdout.decode(errors="replace")[-2000:]
        raise SystemExit("run failed (exit %d, files whole: %s):\n%s" % (done.returncode, whole, tail))
    return took


def one_run(program, work, phase):
    mirror_root, main_root = work / "mirror", work / "main"
    for folder in (mirror_root, main_root):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
    fill(mirror_root, False)
    mirror, mirror_port = serve(mirror_root, [])
    main = None
    try:
        if phase == "healthy":
            return run_program(program, work, [mirror_port])
        how = PHASES[phase]
        if how is None:
            main_port = free_port()
        elif how == "pyftpdlib":
            fill(main_root, True)
            main, main_port = serve(main_root, ["--close-on", "NLST"], scripted=False)
        else:
            fill(main_root, False)
            main, main_port = serve(main_root, how)
        return run_program(program, work, [main_port, mirror_port])
    finally:
        for proc in (mirror, main):
            if proc is not None:
                proc.kill()
                proc.wait()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--runs", type=int, default=2)
    p.add_argument("--phases", default=",".join(PHASES))
    args = p.parse_args()
    program = Path(args.program).resolve()
    work = Path(tempfile.mkdtemp(prefix="kvn7-failover-"))
    try:
        healthy = [one_run(program, work, "healthy") for _ in range(args.runs)]
        base = min(healthy)
        lines = ["failing main server, healthy mirror, KVN7_RETRIES=0; %d runs each" % args.runs,
                 "healthy mirror alone: %.1f .. %.1f s" % (min(healthy), max(healthy)),
                 "%-14s %10s %10s %8s" % ("phase", "extra min", "extra max", "goal")]
        for phase in args.phases.split(","):
            times = [one_run(program, work, phase) for _ in range(args.runs)]
            goal = 35 if phase in ("silent", "trickles") else 5
            lines.append("%-14s %9.1fs %9.1fs %7ds" % (phase, min(times) - base, max(times) - base, goal))
            print(lines[-1], flush=True)
        report("failover", lines)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
