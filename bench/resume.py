#!/usr/bin/python3
"""Resuming a broken download: one file of 1 GiB, cut at its half.

The scripted test server serves the file and breaks its first transfer at
the half in one of two ways:
  cut-426       closes the data connection and replies 426 (the control
                connection stays up; the client retries on it)
  reset-silent  resets the data connection and never replies (the client
                must stop waiting by itself and log in again)
The second transfer sends whatever is asked for (REST honoured) whole.

For each tool: the bytes the server sent for the file (goal: the file plus at
most one 32 KiB block), the time from the cut to the first byte of the
resumed transfer (taken from the server's timeline), and the whole run's
wall time. Tools: the whole program (console front end, its default of 3
retries) and wget, which retries and resumes by itself. Every received file
is compared with the served one. Prints a table and writes it to
bench/results/.

With --signed the product folder carries SHA256SUMS and its minisign
signature (a key made for the run with Debian's minisign) and the program
runs with that key: the file is then checked as it arrives, the part kept
included. The bytes of the list and the signature, fetched once each, are
not counted as the file's.

  bench/resume.py --program build/bench/kvn7setup [--runs N] [--size MIB] [--signed]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from bench import HOST, MIB, REPO, file_sha256, report, write_random_file
from program import stop_process

SERVER = REPO / "tests" / "support" / "ftp" / "scripted_server.py"
BLOCK = 32768
CUTS = {
    "cut-426": "150;open;data:%d;close;wait:50;reply:426 Transfer aborted.",
    "reset-silent": "150;open;data:%d;wait:200;reset;wait:120000",
}
WHOLE = "150;open;data;close;wait:50;reply:226 Transfer complete."


def start_server(root, work, name, half, cut):
    timeline = work / "timeline.txt"
    timeline.unlink(missing_ok=True)
    # Without a cut (None) the file is served whole.
    scripts = [] if cut is None else ["--script", "%s=%s" % (name, CUTS[cut] % half), "--script",
                                      "%s=%s" % (name, WHOLE)]
    proc = subprocess.Popen(
        ["/usr/bin/python3", str(SERVER), "--root", str(root), "--timeline", str(timeline)] + scripts +
        ["--max-seconds", "600"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("PORT "):
        stop_process(proc)
        raise RuntimeError("the scripted server did not start: %r" % line)
    return proc, int(line.split()[1]), timeline


def read_timeline(timeline, before=0):
    """(bytes sent, seconds from the cut to the first resumed byte, REST offsets).
    The cut is the first close or reset once more than `before` bytes (the
    files fetched whole ahead of the big one) have been sent."""
    sent, cut_at, resumed_at, offsets = 0, None, None, []
    for line in timeline.read_text().splitlines():
        stamp, event = line.split(" ", 1)
        stamp = float(stamp)
        if event.startswith("data "):
            sent += int(event.split()[1])
        elif event in ("close", "reset") and cut_at is None and sent > before:
            cut_at = stamp
        elif event.startswith("retr "):
            offsets.append(int(event.split()[1]))
        elif event == "first-byte" and cut_at is not None and resumed_at is None:
            resumed_at = stamp
    gap = resumed_at - cut_at if cut_at is not None and resumed_at is not None else None
    return sent, gap, offsets


def sign_folder(root, work, name, digest):
    """Writes SHA256SUMS and its signature beside the file; the key's line."""
    subprocess.run(["minisign", "-G", "-W", "-p", str(work / "key.pub"), "-s", str(work / "key.sec")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    (root / "SHA256SUMS").write_text("%s  %s\n" % (digest, name))
    subprocess.run(["minisign", "-S", "-s", str(work / "key.sec"), "-m", str(root / "SHA256SUMS")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return (work / "key.pub").read_text().splitlines()[1]


def run_tool(tool, program, port, name, out, key):
    env = dict(os.environ)
    if key:
        env["KVN7_PUBLIC_KEY"] = key
    if tool == "ours":
        env.update({"KVN7_ROOT": str(out), "KVN7_FRONTEND": "console", "KVN7_ANSWER": "no",
                    "KVN7_SERVER": "%s:%d" % (HOST, port)})
        argv = [str(program), "KVN7", "E"]
        received = out / "Ravelstone" / name
        stdin = b"download\n"
    else:
        argv = ["wget", "--no-config", "-q", "--tries=4", "--waitretry=1", "--read-timeout=30",
                "-P", str(out), "ftp://tarnel:qa57re19@%s:%d/%s" % (HOST, port, name)]
        received = out / name
        stdin = b""
    start = time.monotonic()
    proc = subprocess.run(argv, input=stdin, env=env, capture_output=True, timeout=600)
    return time.monotonic() - start, proc.returncode, received, proc.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024, help="MiB")
    parser.add_argument("--tools", nargs="+", default=["ours", "wget"])
    parser.add_argument("--cuts", nargs="+", default=list(CUTS))
    parser.add_argument("--signed", action="store_true", help="under a signed checksum list")
    args = parser.parse_args()
    if args.signed:
        args.tools = [tool for tool in args.tools if tool == "ours"]

    work = Path(tempfile.mkdtemp(prefix="kvn7-resume-"))
    rows = []
    try:
        root = work / "root"
        root.mkdir()
        name = "big.bin"
        size = args.size * MIB
        digest = write_random_file(root / name, size)
        key = sign_folder(root, work, name, digest) if args.signed else None
        # What the list and its signature add to the bytes sent.
        extras = sum(f.stat().st_size for f in root.iterdir() if f.name != name)
        half = size // 2
        for cut in args.cuts:
            for tool in args.tools:
                if tool == "wget" and shutil.which("wget") is None:
                    continue
                fetched, gaps, walls, failures = [], [], [], []
                for _ in range(args.runs):
                    out = work / "out"
                    shutil.rmtree(out, ignore_errors=True)
                    out.mkdir()
                    server, port, timeline = start_server(root, work, name, half, cut)
                    try:
                        wall, status, received, output = run_tool(tool, args.program, port, name, out, key)
                    finally:
                        stop_process(server)
                    sent, gap, offsets = read_timeline(timeline, extras)
                    whole = received.exists() and file_sha256(received) == digest
                    if status != 0 or not whole:
                        failures.append("status %d, file %s, offsets %s" % (
                            status, "whole" if whole else "wrong or missing", offsets))
                        continue
                    fetched.append(sent - extras)
                    walls.append(wall)
                    if gap is not None:
                        gaps.append(gap)
                rows.append((cut, tool, fetched, gaps, walls, failures))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    lines = ["Resuming a %d MiB file cut at its half%s (%d runs each; median [min-max])" % (
                 args.size, " under a signed checksum list" if args.signed else "", args.runs),
             "%-13s %-5s %-30s %-26s %-22s" % ("cut", "tool", "bytes fetched - file size",
                                                "cut to resumed byte, s", "whole run, s")]
    for cut, tool, fetched, gaps, walls, failures in rows:
        extra = [f - size for f in fetched]
        def spread(values, fmt):
            if not values:
                return "-"
            return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))
        lines.append("%-13s %-5s %-30s %-26s %-22s" % (cut, tool, spread(extra, "%d"), spread(gaps, "%.3f"),
                                                       spread(walls, "%.2f")))
        for failure in failures:
            lines.append("    failed run: " + failure)
    lines.append("Goal: bytes fetched - file size <= %d (one block)." % BLOCK)
    report("resume", lines)


if __name__ == "__main__":
    main()
