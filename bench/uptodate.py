#!/usr/bin/python3
"""The window's message loop while a local file of 1 GiB is checked.

Three cases, all under a signed SHA256SUMS with the program started with its
key. "uptodate": a verified run finds the product's large file already in
the local folder, as the list has it: the file is hashed to see that it is
up to date, and not fetched. "install": "Install Program" hashes a large
installer against the verified list kept in the local folder, then starts
it. "resume": the large file's transfer is cut at its half (data connection
closed, 426), and the retry goes on from the part kept, which the hashing
thread reads before the first new block; measured from the retry to the
run's end. Meanwhile the program, with the console front end, is sent a line it does
not know every few milliseconds; each is answered with a hint on the
message loop's next turn. The longest wait for an answer while the check
runs is the longest gap between two turns of the loop (goal: 100 ms at
most). Prints a table and writes it to bench/results/.

  bench/uptodate.py --program build/bench/kvn7setup [--runs N] [--size MIB] [--case uptodate|install|resume]
"""

import argparse
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from bench import HOST, MIB, report, write_random_file
from program import stop_process
from resume import sign_folder, start_server

PROBE = b"are-you-there\n"
PROBE_PAUSE = 0.005
CHECKING = "Checking the local copy"
UP_TO_DATE = "Up to date"
# The installer of the "install" case: a script that ends before the random
# bytes that make it large.
INSTALLER_HEAD = b"#!/bin/sh\nexit 0\n"


def read_lines(stream, into):
    for raw in iter(stream.readline, b""):
        into.put((time.monotonic(), raw.decode(errors="replace")))
    into.put((time.monotonic(), None))


def run_once(program, root, work, case, name, key):
    out = work / "c-drive"
    shutil.rmtree(out, ignore_errors=True)
    local = out / "Ravelstone"
    local.mkdir(parents=True)
    env = dict(os.environ, KVN7_FRONTEND="console", KVN7_ANSWER="no", KVN7_ROOT=str(out),
               KVN7_PUBLIC_KEY=key, LC_ALL="C.UTF-8")
    server = None
    if case == "resume":
        server, port, _ = start_server(root, work, name, (root / name).stat().st_size // 2, "cut-426")
        env["KVN7_SERVER"] = "%s:%d" % (HOST, port)
        shown = "retrying"
        command, done = b"download\n", lambda line: "Download completed" in line and name in line
    elif case == "uptodate":
        # The local copy is the served file itself, linked: as up to date as can be.
        os.link(root / name, local / name)
        server, port, _ = start_server(root, work, name, 0, None)
        env["KVN7_SERVER"] = "%s:%d" % (HOST, port)
        command, shown, done = b"download\n", name, lambda line: UP_TO_DATE in line and name in line
    else:
        # The installer and the verified pair, as a verified run leaves them.
        os.link(root / name, local / "SetupKVN7.exe")
        for kept in ("SHA256SUMS", "SHA256SUMS.minisig"):
            shutil.copy(root / kept, local / kept)
        command, shown, done = b"install\n", "SetupKVN7.exe", lambda line: line.startswith("closed:")
    proc = subprocess.Popen([str(program), "KVN7", "E"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    statuses, hints = queue.Queue(), queue.Queue()
    threading.Thread(target=read_lines, args=(proc.stdout, statuses), daemon=True).start()
    threading.Thread(target=read_lines, args=(proc.stderr, hints), daemon=True).start()
    try:
        proc.stdin.write(command)
        proc.stdin.flush()
        started = ended = None
        waits = []
        deadline = time.monotonic() + 600
        while ended is None and time.monotonic() < deadline:
            sent = time.monotonic()
            try:
                proc.stdin.write(PROBE)
                proc.stdin.flush()
                answered, hint = hints.get(timeout=60)
            except BrokenPipeError:  # the program ended: its last lines are read below
                answered, hint = None, None
            if hint is None:
                proc.wait(timeout=60)
                time.sleep(0.2)
            while not statuses.empty():
                stamp, line = statuses.get()
                if line is None:
                    break
                if started is None and shown.lower() in line.lower() and (case == "resume" or CHECKING in line):
                    started = stamp
                elif started is not None and done(line):
                    ended = stamp
            if hint is None:
                break
            if started is not None:
                waits.append((sent, answered - sent))
            time.sleep(PROBE_PAUSE)
        if ended is None:
            raise RuntimeError("the check never ended")
        during = [wait for sent, wait in waits if started <= sent <= ended]
        if not during:
            raise RuntimeError("no probe was answered during the check")
        return ended - started, max(during), len(during)
    finally:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        stop_process(proc)
        if server:
            stop_process(server)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024, help="MiB")
    parser.add_argument("--case", choices=("uptodate", "install", "resume"), default="uptodate")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="kvn7-uptodate-"))
    rows = []
    try:
        root = work / "root"
        root.mkdir()
        name = "Setup.exe" if args.case == "install" else "big.bin"
        digest = write_random_file(root / name, args.size * MIB,
                                   INSTALLER_HEAD if args.case == "install" else b"")
        key = sign_folder(root, work, name, digest)
        for _ in range(args.runs):
            rows.append(run_once(args.program, root, work, args.case, name, key))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    checked = {"uptodate": "the up-to-date check of a %d MiB local file",
               "install": "the check of a %d MiB installer by Install Program",
               "resume": "the resumed transfer of a %d MiB file cut at its half"}[args.case]
    lines = ["The message loop during %s (%d runs)" % (checked % args.size, args.runs),
             "%-12s %-28s %-10s" % ("check, s", "longest loop gap, ms", "probes")]
    for took, gap, probes in rows:
        lines.append("%-12.2f %-28.1f %-10d" % (took, gap * 1000, probes))
    worst = max(gap for _, gap, _ in rows) * 1000
    lines.append("Goal: longest gap <= 100 ms: %s (worst %.1f ms)." % ("met" if worst <= 100 else "NOT met", worst))
    report({"uptodate": "uptodate", "install": "install", "resume": "resume-loop"}[args.case], lines)


if __name__ == "__main__":
    main()
