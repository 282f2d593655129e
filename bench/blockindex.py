#!/usr/bin/python3
"""The signed block index (BLOCKSUMS), measured on the whole program (console
front end) against the scripted test server on loopback, with a key pair made
by Debian's minisign for the run:

  verified  one file (1 GiB) from a folder with a signed SHA256SUMS, with and
            without a BLOCKSUMS named by the list, alternating run by run.
            Figure: the file's transfer phase (from the status line that
            names it to its "Download completed", so the verdict on its hash
            is inside) and the processor time of the whole run. Goal: with
            the index within 1.05x of without (medians).
  corrupt   the same file with the index, one byte of block 37 changed on
            the first transfer: the bytes the server sent for the file, both
            attempts (goal: at most the file plus two blocks; what the
            sockets held when the attempt ended counts as sent), and the
            REST the second attempt asked for.

The machine's load average is printed beside each run, since the machine may
be shared. Results are kept through bench.report.

  bench/blockindex.py --program build/bench/kvn7setup [--runs N] [--size MIB]
"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from bench import HOST, MIB, REPO, report, write_random_file
from program import stop_process
from verified import Run

SERVER = REPO / "tests" / "support" / "ftp" / "scripted_server.py"
NAME = "big.bin"
BLOCK = MIB
WHOLE = "150;open;data;close;wait:50;reply:226 Transfer complete."


def publish(folder, work, index):
    """SHA256SUMS (naming BLOCKSUMS when index) and its signature."""
    lines, blocks = [], ["BLOCKSUMS 1\n"]
    path = folder / NAME
    whole = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(BLOCK), b""):
            whole.update(block)
            blocks.append(hashlib.sha256(block).hexdigest() + "\n")
    blocks.insert(1, "file %d %d %s\n" % (path.stat().st_size, BLOCK, NAME))
    lines.append("%s  %s\n" % (whole.hexdigest(), NAME))
    if index:
        text = "".join(blocks).encode()
        (folder / "BLOCKSUMS").write_bytes(text)
        lines.append("%s  BLOCKSUMS\n" % hashlib.sha256(text).hexdigest())
    (folder / "SHA256SUMS").write_text("".join(lines))
    subprocess.run(["minisign", "-S", "-s", str(work / "key.sec"), "-m", str(folder / "SHA256SUMS")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)


def start_server(root, timeline, scripts):
    timeline.unlink(missing_ok=True)
    args = ["/usr/bin/python3", str(SERVER), "--root", str(root), "--timeline", str(timeline), "--max-seconds", "900"]
    for script in scripts:
        args += ["--script", script]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    if not line.startswith("PORT "):
        stop_process(proc)
        raise RuntimeError("the scripted server did not start: %r" % line)
    return proc, int(line.split()[1])


def sent_for_file(timeline):
    """Bytes sent by each RETR of the big file, and the offsets they started at."""
    sent, offsets, current = [], [], None
    if not timeline.exists():
        return sent, offsets
    for line in timeline.read_text().splitlines():
        event = line.split(" ", 1)[1]
        if event.startswith("retr "):
            current = None
            offsets.append(int(event.split()[1]))
            sent.append(0)
            current = len(sent) - 1
        elif event.startswith("data ") and current is not None:
            sent[current] += int(event.split()[1])
    return sent, offsets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", type=int, default=1024, help="MiB")
    args = parser.parse_args()
    args.program = args.program.resolve()

    work = Path(tempfile.mkdtemp(prefix="kvn7-blockindex-"))
    figures = {"plain": [], "index": [], "plain cpu": [], "index cpu": []}
    corrupt_rows, failures, loads = [], [], []
    try:
        subprocess.run(["minisign", "-G", "-W", "-p", str(work / "key.pub"), "-s", str(work / "key.sec")],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        keys = work  # key.pub and key.sec
        roots = {}
        for kind in ("plain", "index"):
            roots[kind] = work / kind
            roots[kind].mkdir()
        write_random_file(roots["plain"] / NAME, args.size * MIB)
        os.link(roots["plain"] / NAME, roots["index"] / NAME)
        publish(roots["plain"], work, False)
        publish(roots["index"], work, True)
        size = args.size * MIB
        extras = {k: sum(f.stat().st_size for f in r.iterdir() if f.name != NAME) for k, r in roots.items()}
        timeline = work / "timeline.txt"
        for run in range(args.runs):
            order = ["plain", "index"] if run % 2 == 0 else ["index", "plain"]
            for kind in order:
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                (out / "Ravelstone").mkdir(parents=True)
                server, port = start_server(roots[kind], timeline, [])
                load = os.getloadavg()[0]
                try:
                    r = Run(args.program, out, port, "KVN7", keys, 600)
                finally:
                    stop_process(server)
                loads.append(load)
                start, end = r.first("status: " + NAME), r.first("status: %s Download completed" % NAME)
                if r.status != 0 or start is None or end is None or not r.result().endswith("; verified"):
                    failures.append("%s run %d: status %s, %s" % (kind, run + 1, r.status, r.result()))
                    continue
                figures[kind].append(end - start)
                figures[kind + " cpu"].append(r.cpu)
                print("  %-6s run %d: %.3f s, cpu %.2f s, load %.2f" % (kind, run + 1, end - start, r.cpu, load),
                      flush=True)
            # The corrupted block: one byte of block 37 on the first transfer.
            out = work / "out"
            shutil.rmtree(out, ignore_errors=True)
            (out / "Ravelstone").mkdir(parents=True)
            bad = 37 * BLOCK + 12345
            server, port = start_server(roots["index"], timeline, [
                # Writes of 1 MiB without a pause: what they sent is counted even
                # when the client ends the connection in the middle.
                "%s=corrupt:%d;150;open;paced:%d:0;close;wait:50;reply:226 Transfer complete." % (NAME, bad, MIB),
                "%s=%s" % (NAME, WHOLE)])
            load = os.getloadavg()[0]
            try:
                r = Run(args.program, out, port, "KVN7", keys, 600)
            finally:
                stop_process(server)
            sent, offsets = sent_for_file(timeline)
            # The RETRs of the signature, the list and the index come first.
            file_sent = [s for s, o, i in zip(sent, offsets, range(len(sent))) if i >= 3]
            reason = any("Block 37 of %s does not match the signed index" % NAME in line for _, line in r.lines)
            if r.status != 0 or not r.result().endswith("; verified") or not reason:
                failures.append("corrupt run %d: status %s, %s, reason shown: %s" % (
                    run + 1, r.status, r.result(), reason))
                continue
            corrupt_rows.append((sum(file_sent), file_sent, offsets[3:], load))
            print("  corrupt run %d: %d bytes over %s (REST %s), load %.2f" % (
                run + 1, sum(file_sent), file_sent, offsets[3:], load), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def spread(values, fmt="%.3f"):
        if not values:
            return "-"
        return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))

    lines = ["Signed block index (the whole program, console; scripted server on loopback; %d MiB file; "
             "%d runs each, alternating; median [min-max]):" % (args.size, args.runs),
             "  transfer without index  %s s, cpu %s s" % (spread(figures["plain"]), spread(figures["plain cpu"], "%.2f")),
             "  transfer with index     %s s, cpu %s s" % (spread(figures["index"]), spread(figures["index cpu"], "%.2f")),
             "  load average (1 min) at the runs' starts: %s" % spread(loads, "%.2f")]
    if figures["plain"] and figures["index"]:
        ratio = statistics.median(figures["index"]) / statistics.median(figures["plain"])
        lines.append("%s with the index within 1.05x of without: %.2fx" % (
            "met    " if ratio <= 1.05 else "NOT met", ratio))
    for total, parts, offsets, load in corrupt_rows:
        lines.append("  corrupted block 37: %d bytes sent for the file (file + %.2f MiB) in attempts %s, "
                     "REST offsets %s, load %.2f" % (total, (total - size) / MIB, parts, offsets, load))
    if corrupt_rows:
        worst = max(t for t, _, _, _ in corrupt_rows)
        lines.append("%s corrupted block costs at most the file plus two blocks: worst file + %.2f MiB" % (
            "met    " if worst <= size + 2 * BLOCK else "NOT met", (worst - size) / MIB))
    for failure in failures:
        lines.append("  failed run: " + failure)
    report("blockindex", lines)


if __name__ == "__main__":
    main()
