#!/usr/bin/python3
"""What flushing costs, and what a killed run leaves to the next one.

1. In one run of the benchmark, alternating, to one folder on the disk:
   - the program's verified download of a 1 GiB file (signed SHA256SUMS,
     console front end), with its flushes;
   - the same without flushing (fdatasync, fsync and sync_file_range made
     no-ops by a preloaded library);
   - dd writing 1 GiB with conv=fdatasync into the same folder.
   Goal: with flushing <= 1.10 x the larger of the other two.
2. A run killed (SIGKILL) once half of the file is kept, then a second run:
   the bytes the server sends in the second run. Goal: the file's second
   half plus at most one 32 KiB block.

  bench/durable.py --program build/bench/kvn7setup --noflush libnoflush.so [--runs N] [--size MIB] [--folder DIR]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from bench import HOST, MIB, REPO, file_sha256, report, write_random_file
from program import stop_process
from resume import BLOCK, sign_folder

HELD = "150;open;data:%d;wait:600000;close;reply:226 Transfer complete."
WHOLE = "150;open;data;close;wait:50;reply:226 Transfer complete."


def scripted_server(root, work, name, scripts):
    timeline = work / "timeline.txt"
    timeline.unlink(missing_ok=True)
    args = []
    for script in scripts:
        args += ["--script", "%s=%s" % (name, script)]
    proc = subprocess.Popen(["/usr/bin/python3", str(REPO / "tests" / "support" / "ftp" / "scripted_server.py"),
                             "--root", str(root), "--timeline", str(timeline), "--max-seconds", "900"] + args,
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("PORT "):
        stop_process(proc)
        raise RuntimeError("the scripted server did not start: %r" % line)
    return proc, int(line.split()[1]), timeline


def program_env(out, port, key, preload=None):
    env = dict(os.environ)
    env.update({"KVN7_ROOT": str(out), "KVN7_FRONTEND": "console", "KVN7_ANSWER": "no",
                "KVN7_SERVER": "%s:%d" % (HOST, port), "KVN7_PUBLIC_KEY": key})
    if preload:
        env["LD_PRELOAD"] = preload
    return env


def timed_download(program, out, port, key, preload=None):
    start = time.monotonic()
    proc = subprocess.run([program, "KVN7", "E"], input=b"download\n", env=program_env(out, port, key, preload),
                          capture_output=True, timeout=900)
    return time.monotonic() - start, proc.returncode


def timed_dd(folder):
    target = folder / "dd.bin"
    start = time.monotonic()
    subprocess.run(["dd", "if=/dev/zero", "of=%s" % target, "bs=1M", "count=1024", "conv=fdatasync"],
                   check=True, capture_output=True)
    wall = time.monotonic() - start
    target.unlink()
    return wall


def killed_then_resumed(program, root, work, out, name, size, key):
    """Bytes the server sent in the second run after a kill at the half."""
    half = size // 2
    server, port, timeline = scripted_server(root, work, name, [HELD % half, WHOLE])
    try:
        first = subprocess.Popen([program, "KVN7", "E"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=program_env(out, port, key))
        first.stdin.write(b"download\n")
        first.stdin.flush()
        part = out / "Ravelstone" / (name + ".part")
        deadline = time.monotonic() + 300
        while not (part.exists() and part.stat().st_size == half) and time.monotonic() < deadline:
            time.sleep(0.05)
        first.send_signal(signal.SIGKILL)
        first.wait()
        before = timeline.read_text().count("\n")
        proc = subprocess.run([program, "KVN7", "E"], input=b"download\n", env=program_env(out, port, key),
                              capture_output=True, timeout=900)
    finally:
        stop_process(server)
    sent = 0
    for line in timeline.read_text().splitlines()[before:]:
        event = line.split(" ", 1)[1]
        if event.startswith("data "):
            sent += int(event.split()[1])
    whole = (out / "Ravelstone" / name).exists() and file_sha256(out / "Ravelstone" / name) == file_sha256(root / name)
    return sent, proc.returncode == 0 and whole


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--noflush", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024, help="MiB")
    parser.add_argument("--folder", default="/var/tmp", help="on the disk, not tmpfs")
    args = parser.parse_args()
    program = str(Path(args.program).resolve())
    noflush = str(Path(args.noflush).resolve())

    work = Path(tempfile.mkdtemp(prefix="kvn7-durable-", dir=args.folder))
    times = {"flushed": [], "not flushed": [], "dd": []}
    try:
        root = work / "root"
        root.mkdir()
        name = "big.bin"
        size = args.size * MIB
        digest = write_random_file(root / name, size)
        key = sign_folder(root, work, name, digest)
        out = work / "out"
        for _ in range(args.runs):
            for kind in ("flushed", "not flushed", "dd"):
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                subprocess.run(["sync"], check=True)
                if kind == "dd":
                    times[kind].append(timed_dd(out))
                    continue
                server, port, _ = scripted_server(root, work, name, [WHOLE])
                try:
                    wall, status = timed_download(program, out, port, key, None if kind == "flushed" else noflush)
                finally:
                    stop_process(server)
                received = out / "Ravelstone" / name
                if status != 0 or file_sha256(received) != digest:
                    raise RuntimeError("%s run failed (status %d)" % (kind, status))
                times[kind].append(wall)
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        sent, ok = killed_then_resumed(program, root, work, out, name, size, key)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = {kind: statistics.median(values) for kind, values in times.items()}
    limit = max(med["not flushed"], med["dd"])
    lines = ["Durable writes: a verified %d MiB download to %s (%d runs each; median [min-max] s)" % (
        args.size, args.folder, args.runs)]
    for kind, values in times.items():
        lines.append("%-12s %.2f [%.2f-%.2f]" % (kind, med[kind], min(values), max(values)))
    lines.append("flushed / max(not flushed, dd) = %.3f (goal <= 1.10)" % (med["flushed"] / limit))
    lines.append("Killed at the half, then a second run: the server sent %d bytes; the second half is %d "
                 "(extra %d; goal <= %d); second run %s" % (sent, size - size // 2, sent - (size - size // 2), BLOCK,
                                                           "whole and verified" if ok else "FAILED"))
    report("durable", lines)


if __name__ == "__main__":
    main()
