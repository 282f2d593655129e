#!/usr/bin/python3
"""The window's message loop while a local copy of 1 GiB is checked.

A verified run (a signed SHA256SUMS, the program started with its key)
finds the product's large file already in the local folder, as the list
has it: the file is hashed to see that it is up to date, and not fetched.
Meanwhile the program, with the console front end, is sent a line it does
not know every few milliseconds; each is answered with a hint on the
message loop's next turn. The longest wait for an answer while the check
runs is the longest gap between two turns of the loop (goal: 100 ms at
most). Prints a table and writes it to bench/results/.

  bench/uptodate.py --program build/bench/kvn7setup [--runs N] [--size MIB]
"""

import argparse
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench import HOST, MIB, REPO, write_random_file
from program import stop_process
from resume import sign_folder, start_server

PROBE = b"are-you-there\n"
PROBE_PAUSE = 0.005
CHECKING = "Checking the local copy"
UP_TO_DATE = "Up to date"


def read_lines(stream, into):
    for raw in iter(stream.readline, b""):
        into.put((time.monotonic(), raw.decode(errors="replace")))
    into.put((time.monotonic(), None))


def run_once(program, root, work, name, key, size):
    out = work / "c-drive"
    shutil.rmtree(out, ignore_errors=True)
    (out / "Ravelstone").mkdir(parents=True)
    # The local copy is the served file itself, linked: as up to date as can be.
    os.link(root / name, out / "Ravelstone" / name)
    server, port, _ = start_server(root, work, name, 0, None)
    env = dict(os.environ, KVN7_FRONTEND="console", KVN7_ANSWER="no", KVN7_ROOT=str(out),
               KVN7_SERVER="%s:%d" % (HOST, port), KVN7_PUBLIC_KEY=key, LC_ALL="C.UTF-8")
    proc = subprocess.Popen([str(program), "KVN7", "E"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    statuses, hints = queue.Queue(), queue.Queue()
    threading.Thread(target=read_lines, args=(proc.stdout, statuses), daemon=True).start()
    threading.Thread(target=read_lines, args=(proc.stderr, hints), daemon=True).start()
    try:
        proc.stdin.write(b"download\n")
        proc.stdin.flush()
        started = ended = None
        waits = []
        deadline = time.monotonic() + 600
        while ended is None and time.monotonic() < deadline:
            sent = time.monotonic()
            proc.stdin.write(PROBE)
            proc.stdin.flush()
            answered = hints.get(timeout=60)[0]
            while not statuses.empty():
                stamp, line = statuses.get()
                if line is None:
                    raise RuntimeError("the program ended before the check did")
                if CHECKING in line and name in line:
                    started = stamp
                elif UP_TO_DATE in line and name in line and started is not None:
                    ended = stamp
            if started is not None:
                waits.append((sent, answered - sent))
            time.sleep(PROBE_PAUSE)
        if ended is None:
            raise RuntimeError("the check never ended")
        during = [wait for sent, wait in waits if started <= sent <= ended]
        return ended - started, max(during), len(during)
    finally:
        proc.stdin.close()
        stop_process(proc)
        stop_process(server)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024, help="MiB")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="kvn7-uptodate-"))
    rows = []
    try:
        root = work / "root"
        root.mkdir()
        name = "big.bin"
        digest = write_random_file(root / name, args.size * MIB)
        key = sign_folder(root, work, name, digest)
        for _ in range(args.runs):
            rows.append(run_once(args.program, root, work, name, key, args.size))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    lines = ["The message loop during the up-to-date check of a %d MiB local file (%d runs)" % (
                 args.size, args.runs),
             "%-12s %-28s %-10s" % ("check, s", "longest loop gap, ms", "probes")]
    for took, gap, probes in rows:
        lines.append("%-12.2f %-28.1f %-10d" % (took, gap * 1000, probes))
    worst = max(gap for _, gap, _ in rows) * 1000
    lines.append("Goal: longest gap <= 100 ms: %s (worst %.1f ms)." % ("met" if worst <= 100 else "NOT met", worst))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    results = REPO / "bench" / "results"
    results.mkdir(exist_ok=True)
    (results / time.strftime("uptodate-%Y%m%d-%H%M%S.txt")).write_text(text)


if __name__ == "__main__":
    main()
