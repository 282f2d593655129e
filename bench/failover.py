#!/usr/bin/python3
"""What a failing main server costs a run that has a healthy mirror.

The main server fails in one phase, the mirror (the scripted test server,
serving the same four files and their checksum list) is healthy, and
KVN7_RETRIES=0. For each phase: the time from the failure to the run's end,
less the time a run against the mirror alone takes from its connection to
its end (the transfers themselves, measured in the same session). The
failure's time is the main server's own mark in its timeline (both servers
and this script read the same monotonic clock); a refused connection leaves
no mark, so there the whole run is compared with the healthy one. Goals: at
most 35 s for a silent or trickling server, at most 5 s for the rest.

  phase          the failure, and its mark
  refuses        nobody listens on the main server's port (the run's start)
  silent         the main server accepts, and never greets (accept)
  trickles       it answers CWD with a continuation line every 20 s, for
                 ever (CWD)
  drops-listing  it closes the control connection at NLST (close-on NLST)
  drops-file     it goes away 1000 bytes into b.bin (exit)
  refuses-list   it answers 550 to SHA256SUMS (the first RETR)

Every run must end with exit 0 and every file whole. Prints a table
(minimum, median and maximum of the runs, and the load average of the
machine, which other builds share) and keeps it in bench/results/.

  bench/failover.py --program build/bench/kvn7setup [--runs N] [--phases a,b]
"""

import argparse
import hashlib
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench import HOST, REPO, report

SCRIPTED = REPO / "tests" / "support" / "ftp" / "scripted_server.py"
FILES = {"a.bin": os.urandom(200000), "b.bin": os.urandom(300000), "c.bin": os.urandom(100000),
         "Setup.exe": b"#!/bin/sh\nexit 0\n"}
LOCAL = {"Setup.exe": "SetupKVN7.exe"}  # the installer's local name
SUMS = "".join("%s  %s\n" % (hashlib.sha256(b).hexdigest(), n) for n, b in FILES.items()).encode()

# How the main server fails, and the mark of its timeline the failure is
# timed from (None: the run's start).
PHASES = {
    "refuses": (None, None),
    "silent": (["--greeting", "none"], "accept"),
    "trickles": (["--trickle", "CWD=20000"], "command CWD"),
    "drops-listing": (["--close-on", "NLST"], "close-on NLST"),
    "drops-file": (["--script", "b.bin=150;open;data:1000;wait:200;exit"], "exit"),
    "refuses-list": (["--script", "SHA256SUMS=reply:550 Permission denied."], "command RETR"),
}


def serve(root, args, timeline):
    """Starts a scripted server on root; returns (process, port)."""
    command = [str(SCRIPTED), "--root", str(root), "--max-seconds", "400", "--timeline", str(timeline)] + args
    proc = subprocess.Popen(["/usr/bin/python3"] + command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("PORT "):
        raise SystemExit("server did not start: " + line)
    return proc, int(line.split()[1])


def first_mark(timeline, event):
    """The time of the first event of a timeline."""
    for line in timeline.read_text().splitlines():
        stamp, what = line.split(" ", 1)
        if what == event:
            return float(stamp)
    raise SystemExit("no %r in %s" % (event, timeline))


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fill(root):
    """The scripted server serves its root as the product folder."""
    for name, data in FILES.items():
        (root / name).write_bytes(data)
    (root / "SHA256SUMS").write_bytes(SUMS)


def run_program(program, work, servers):
    """(start, end) of the run on the monotonic clock."""
    drive = work / "c-drive"
    shutil.rmtree(drive, ignore_errors=True)
    (drive / "Ravelstone").mkdir(parents=True)
    env = dict(os.environ, KVN7_FRONTEND="console", KVN7_ANSWER="no", KVN7_RETRIES="0",
               KVN7_SERVER=",".join("%s:%d" % (HOST, p) for p in servers), KVN7_ROOT=str(drive),
               HOME=str(work), LC_ALL="C.UTF-8")
    start = time.monotonic()
    done = subprocess.run([str(program), "KVN7", "E"], input=b"download\n", env=env, capture_output=True,
                          timeout=300)
    end = time.monotonic()
    whole = all((drive / "Ravelstone" / LOCAL.get(n, n)).read_bytes() == b for n, b in FILES.items())
    if done.returncode != 0 or not whole:
        tail = done.stdout.decode(errors="replace")[-2000:]
        raise SystemExit("run failed (exit %d, files whole: %s):\n%s" % (done.returncode, whole, tail))
    return start, end


def one_run(program, work, phase):
    """Healthy: (whole run, from the mirror's connection to the end);
    otherwise (whole run, from the failure to the end)."""
    mirror_root, main_root = work / "mirror", work / "main"
    for folder in (mirror_root, main_root):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
    fill(mirror_root)
    mirror_timeline, main_timeline = work / "mirror.timeline", work / "main.timeline"
    for timeline in (mirror_timeline, main_timeline):
        timeline.unlink(missing_ok=True)
    mirror, mirror_port = serve(mirror_root, [], mirror_timeline)
    main = None
    try:
        if phase == "healthy":
            start, end = run_program(program, work, [mirror_port])
            return end - start, end - first_mark(mirror_timeline, "accept")
        how, mark = PHASES[phase]
        if how is None:
            main_port = free_port()
        else:
            fill(main_root)
            main, main_port = serve(main_root, how, main_timeline)
        start, end = run_program(program, work, [main_port, mirror_port])
        return end - start, end - (first_mark(main_timeline, mark) if mark else start)
    finally:
        for proc in (mirror, main):
            if proc is not None:
                proc.kill()
                proc.wait()


def spread(values):
    return "%5.1f %6.1f %5.1f" % (min(values), statistics.median(values), max(values))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--phases", default=",".join(PHASES))
    args = p.parse_args()
    program = Path(args.program).resolve()
    work = Path(tempfile.mkdtemp(prefix="kvn7-failover-"))
    try:
        load = [os.getloadavg()[0]]
        healthy = [one_run(program, work, "healthy") for _ in range(args.runs)]
        whole = statistics.median(h[0] for h in healthy)
        tail = statistics.median(h[1] for h in healthy)
        lines = ["failing main server, healthy mirror, KVN7_RETRIES=0, %s; %d runs each" % (program, args.runs),
                 "healthy mirror alone: whole run %s s, its connection to the end %s s (min median max)"
                 % (spread([h[0] for h in healthy]), spread([h[1] for h in healthy])),
                 "extra: from the failure to the end, less the healthy run's connection to its end",
                 "%-14s %-19s %5s  %s" % ("phase", "extra min/med/max", "goal", "load average")]
        for phase in args.phases.split(","):
            before = os.getloadavg()[0]
            times = [one_run(program, work, phase) for _ in range(args.runs)]
            load.append(os.getloadavg()[0])
            # A refused connection leaves no mark: the whole run against the healthy whole run.
            extra = [t[0] - whole if PHASES[phase][1] is None else t[1] - tail for t in times]
            goal = 35 if phase in ("silent", "trickles") else 5
            lines.append("%-14s %-19s %4ds  %.1f .. %.1f%s" % (phase, spread(extra), goal, before, load[-1],
                                                               "" if max(extra) <= goal else "  MISSED"))
            print(lines[-1], flush=True)
        lines.append("machine: %d cores, 1-minute load average %.1f .. %.1f during the runs"
                     % (os.cpu_count(), min(load), max(load)))
        report("failover", lines)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
