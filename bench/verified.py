"""Verified installs, measured on the whole program with the console front end
against the demo's server (pyftpdlib on loopback), with a key pair made by
minisign for the run:

  verified  one 1 GiB file from a product folder with a signed SHA256SUMS, the
            program given the key, against the same file from a folder without
            a list and no key, alternating run by run. Figures: the large
            file's transfer phase (from the status line that names it to its
            "Download completed", so the verdict on its hash is inside) and the
            processor time of the whole program run. Goal: verified within
            1.15x of unverified (medians).
  repair    a product of 1 GiB and 100 small files with a signed list: a first
            run into an empty folder, then a second one over the same folder.
            Figures: bytes fetched and the files phase (from the status line of
            the first file to the last file's line). Goal: the second run
            fetches the list and its signature only, in at most 0.5x the time.
"""

import hashlib
import os
import resource
import shutil
import subprocess
import time
from pathlib import Path

from program import DemoServer, stop_process

HOST = "127.0.0.1"
MIB = 1024 * 1024
INSTALLER = b"#!/bin/sh\necho 'Kelvanor demo installer ran'\n"


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def make_key(work):
    keys = work / "keys"
    keys.mkdir()
    subprocess.run(["minisign", "-G", "-W", "-p", str(keys / "key.pub"), "-s", str(keys / "key.sec")],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return keys


def publish(folder, keys, signed):
    """Writes SHA256SUMS for every file of folder, and its signature."""
    if not signed:
        return
    lines = []
    for path in sorted(folder.iterdir()):
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(4 * MIB), b""):
                digest.update(block)
        lines.append("%s  %s\n" % (digest.hexdigest(), path.name))
    (folder / "SHA256SUMS").write_text("".join(lines))
    subprocess.run(["minisign", "-S", "-s", str(keys / "key.sec"), "-m", str(folder / "SHA256SUMS")],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)


class Run:
    """One run of the program: its console lines with the time each came."""

    def __init__(self, program, root, port, product, keys, timeout):
        env = dict(os.environ, KVN7_FRONTEND="console", KVN7_ANSWER="no",
                   KVN7_SERVER="%s:%d" % (HOST, port), KVN7_ROOT=str(root), LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("KVN7_PUBLIC_KEY", None)
        if keys:
            env["KVN7_PUBLIC_KEY"] = str(keys / "key.pub")
        self.lines = []
        cpu_before = children_cpu()
        start = time.monotonic()
        proc = subprocess.Popen([str(program), product, "E"], cwd=root, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            proc.stdin.write(b"download\n")
            proc.stdin.close()
            deadline = start + timeout
            for raw in proc.stdout:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                if time.monotonic() > deadline:
                    break
            self.status = proc.wait(max(1, deadline - time.monotonic()))
        finally:
            stop_process(proc)
        self.wall = time.monotonic() - start
        self.cpu = children_cpu() - cpu_before

    def first(self, text):
        return next((t for t, line in self.lines if line == text), None)

    def result(self):
        return next((line for _, line in reversed(self.lines) if line.startswith("result: ")), "")

    def fetched(self):
        """Names whose transfer completed."""
        suffix = " Download completed"
        return [line[len("status: "):-len(suffix)] for _, line in self.lines
                if line.startswith("status: ") and line.endswith(suffix)]


def verified_figures(program, work, big_file, runs, small_count=100, timeout=600):
    """Returns ({name: [values]}, report lines, failures)."""
    served = work / "verified-root"
    keys = make_key(work)
    for product, signed in (("PLAIN", False), ("SIGNED", True)):
        folder = served / ("%s_program" % product)
        folder.mkdir(parents=True)
        (folder / "Setup.exe").write_bytes(INSTALLER)
        os.link(big_file, folder / big_file.name)
        publish(folder, keys, signed)
    repair = served / "REPAIR_program"
    repair.mkdir()
    (repair / "Setup.exe").write_bytes(INSTALLER)
    os.link(big_file, repair / big_file.name)
    for i in range(small_count):
        (repair / ("small-%03d.bin" % i)).write_bytes(os.urandom(4096 + i))
    publish(repair, keys, True)
    sizes = {p.name: p.stat().st_size for p in repair.iterdir()}

    log = open(work / "verified-server.log", "wb")
    server = DemoServer(served, log)
    figures = {k: [] for k in ("plain transfer", "plain cpu", "verified transfer", "verified cpu",
                               "first files", "second files", "first bytes", "second bytes",
                               "first wall", "second wall")}
    failures = []
    big = big_file.name
    try:
        for run in range(runs):
            order = [("PLAIN", None), ("SIGNED", keys)]
            for product, key in (order if run % 2 == 0 else order[::-1]):
                root = work / "verified-c"
                shutil.rmtree(root, ignore_errors=True)
                (root / "Ravelstone").mkdir(parents=True)
                r = Run(program, root, server.port, product, key, timeout)
                start, end = r.first("status: " + big), r.first("status: %s Download completed" % big)
                kind = "verified" if key else "plain"
                want = "; verified" if key else "files"
                if r.status != 0 or start is None or end is None or not r.result().endswith(want):
                    failures.append("%s run %d: status %s, %s" % (kind, run + 1, r.status, r.result()))
                    continue
                figures[kind + " transfer"].append(end - start)
                figures[kind + " cpu"].append(r.cpu)
                print("  verified  %-8s run %d: %.3f s, cpu %.2f s" % (kind, run + 1, end - start, r.cpu),
                      flush=True)
            root = work / "repair-c"
            shutil.rmtree(root, ignore_errors=True)
            (root / "Ravelstone").mkdir(parents=True)
            for which in ("first", "second"):
                r = Run(program, root, server.port, "REPAIR", keys, timeout)
                names = [line[len("status: "):] for _, line in r.lines
                         if line.startswith("status: ") and line[len("status: "):] in sizes]
                if r.status != 0 or not names or not r.result().endswith("; verified"):
                    failures.append("repair %s run %d: status %s, %s" % (which, run + 1, r.status, r.result()))
                    break
                last_line = max(t for t, line in r.lines if line.startswith("status: ") and
                                any(line.startswith("status: %s " % n) for n in sizes))
                fetched = r.fetched()
                figures[which + " files"].append(last_line - r.first("status: " + names[0]))
                figures[which + " bytes"].append(sum(sizes[n] for n in fetched if n in sizes))
                figures[which + " wall"].append(r.wall)
                print("  repair    %-8s run %d: files phase %.3f s, %d bytes fetched (%d files), whole run %.1f s"
                      % (which, run + 1, figures[which + " files"][-1], figures[which + " bytes"][-1],
                         len(fetched), r.wall), flush=True)
    finally:
        server.stop()
        log.close()
    return figures, failures


def verified_report(figures, median, spread, big_mib):
    """The table and the goal lines of the figures."""
    lines = ["Verified installs (the whole program, console; demo server; %d MiB file; repair: "
             "with 100 small files):" % big_mib]
    for name, unit in (("plain transfer", "s"), ("verified transfer", "s"), ("plain cpu", "s"),
                       ("verified cpu", "s"), ("first files", "s"), ("second files", "s"),
                       ("first wall", "s"), ("second wall", "s")):
        if figures.get(name):
            lines.append("  %-18s %s %s" % (name, spread(figures[name]), unit))
    for name in ("first bytes", "second bytes"):
        if figures.get(name):
            lines.append("  %-18s %d bytes (median)" % (name, median(figures[name])))
    goals = []
    if figures["plain transfer"] and figures["verified transfer"]:
        ratio = median(figures["verified transfer"]) / median(figures["plain transfer"])
        goals.append("%s verified transfer within 1.15x of unverified: %.3f s vs %.3f s (%.2fx); cpu %.2f s vs %.2f s" % (
            "met    " if ratio <= 1.15 else "NOT met", median(figures["verified transfer"]),
            median(figures["plain transfer"]), ratio, median(figures["verified cpu"]), median(figures["plain cpu"])))
    if figures["first files"] and figures["second files"]:
        ratio = median(figures["second files"]) / median(figures["first files"])
        goals.append("%s second run over an unchanged product at most 0.5x the first: %.3f s vs %.3f s (%.2fx)" % (
            "met    " if ratio <= 0.5 else "NOT met", median(figures["second files"]),
            median(figures["first files"]), ratio))
        goals.append("        second run fetched %d bytes, first %d bytes" % (
            median(figures["second bytes"]), median(figures["first bytes"])))
    return lines, goals
