"""The whole program's run time on a demo folder, with the console front end.

The demo's server and folder (scripts/demo-run) are used; the program is run
as a user would script it: "download" on standard input,
KVN7_ANSWER=no, KVN7_SERVER pointing at a local FTP server that knows the
program's account, KVN7_ROOT a temporary folder. Every line the console
prints is time-stamped on arrival, so that the file transfers can be timed.

The run time is split into the waits the download controller prescribes and
the rest (network and the program's own work):
  StartRun's pause                      1.000 s
  login watcher's first tick            5.000 s after StartRun
  queue watcher's first tick            3.000 s after the login watcher's tick
                                        (LoadFileQueue's 1.000 s pause lies inside it)
  finish watcher                        ticks every 2.000 s from the login watcher's
                                        tick: the wait from the last file to the next tick
  Logout's wait, twice                  5 ticks of 55 ms = 0.275 s each: the finish
                                        watcher logs out, then FinishRun calls Logout
                                        again, which waits even when already closed
"""

import math
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

HOST = "127.0.0.1"
REMOTE_FOLDER = "KVN7_program"  # the default product's folder

# The demo's server (scripts/demo-server.py, pyftpdlib) and the demo's folder:
# a small installer script, a readme, two data files.
DEMO_SERVER = Path(__file__).resolve().parent.parent / "scripts" / "demo-server.py"
INSTALLER = b"#!/bin/sh\necho 'Kelvanor demo installer ran'\n"
DEMO_FILES = [("Setup.exe", len(INSTALLER)), ("readme.txt", 21), ("Kelvanor.dat", 1048576),
              ("KelvanorData.exe", 40000)]

START_PAUSE = 1.0
LOGIN_WATCHER = 5.0
QUEUE_WATCHER = 3.0
FINISH_WATCHER = 2.0
LOGOUT_WAIT = 5 * 0.055


class DemoServer:
    def __init__(self, root, log):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(DEMO_SERVER), str(root)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            self.stop()
            raise RuntimeError("the FTP server for the program did not start")
        self.port = int(line[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def local_name(remote):
    return "SetupKVN7.exe" if remote == "Setup.exe" else remote


def run_once(program, server_port, work, timeout):
    """One run; returns (total seconds, [(seconds, line)], exit status)."""
    root = work / "c-drive"
    shutil.rmtree(root, ignore_errors=True)
    (root / "Ravelstone").mkdir(parents=True)
    env = dict(os.environ, KVN7_FRONTEND="console", KVN7_ANSWER="no",
               KVN7_SERVER="%s:%d" % (HOST, server_port), KVN7_ROOT=str(root),
               HOME=str(work), LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    lines = []
    start = time.monotonic()
    proc = subprocess.Popen([str(program)], cwd=root / "Ravelstone", env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    try:
        proc.stdin.write(b"download\n")
        proc.stdin.close()
        for raw in proc.stdout:
            lines.append((time.monotonic() - start, raw.decode("utf-8", "replace").rstrip("\n")))
        status = proc.wait()
    finally:
        killer.cancel()
    total = time.monotonic() - start
    return total, lines, status


def check_files(work, served):
    local = work / "c-drive" / "Ravelstone"
    for name in (p.name for p in served.iterdir()):
        copy = local / local_name(name)
        if not copy.is_file() or copy.read_bytes() != (served / name).read_bytes():
            return "%s did not arrive unchanged" % local_name(name)
    return None


def transfer_span(lines, names):
    """From the status line that names the first file being requested to the
    line that adds the last received file to the list of received files."""
    first = last = None
    requested = {"status: " + n for n in names}
    for at, line in lines:
        if first is None and line in requested:
            first = at
        if line.startswith("Memo1+ "):
            last = at
    if first is None or last is None or last < first:
        return None
    return last - first


def split(total, transfers):
    """The prescribed waits of one run whose file transfers took `transfers`."""
    after_login_tick = QUEUE_WATCHER + transfers
    finish_tick = FINISH_WATCHER * math.ceil(after_login_tick / FINISH_WATCHER)
    waits = [
        ("StartRun's pause", START_PAUSE),
        ("login watcher's first tick", LOGIN_WATCHER),
        ("queue watcher's first tick", QUEUE_WATCHER),
        ("finish watcher's next tick after the last file", finish_tick - after_login_tick),
        ("Logout's 5 ticks, by the finish watcher", LOGOUT_WAIT),
        ("Logout's 5 ticks again, by FinishRun", LOGOUT_WAIT),
    ]
    fixed = sum(w for _, w in waits)
    return waits, fixed, total - fixed - transfers


def program_figure(program, work, runs, timeout=120):
    """Runs the program `runs` times; returns report lines and failures."""
    served = work / "program-root" / REMOTE_FOLDER
    served.mkdir(parents=True)
    (served / "Setup.exe").write_bytes(INSTALLER)
    (served / "readme.txt").write_bytes(b"Kelvanor demo files\r\n")
    for name, size in DEMO_FILES[2:]:
        (served / name).write_bytes(os.urandom(size))
    log = open(work / "program-server.log", "wb")
    server = DemoServer(work / "program-root", log)
    names = [name for name, _ in DEMO_FILES]
    measured, failures = [], []
    try:
        for run in range(runs):
            total, lines, status = run_once(program, server.port, work, timeout)
            problem = None
            if status != 0:
                problem = "exit status %d" % status
            else:
                problem = check_files(work, served)
            transfers = transfer_span(lines, names)
            if transfers is None and not problem:
                problem = "no file transfer seen in the program's output"
            print("  program   run %d: %7.3f s total%s" % (
                run + 1, total, "  FAILED: " + problem if problem else ""), flush=True)
            if problem:
                failures.append("program run %d: %s; last lines: %s" % (
                    run + 1, problem, " | ".join(l for _, l in lines[-5:])))
            else:
                measured.append((total, transfers))
    finally:
        server.stop()
        log.close()

    report = ["Whole program (console front end, %d files, %.1f MiB, the demo's server on loopback):" % (
        len(DEMO_FILES), sum(s for _, s in DEMO_FILES) / 1024 / 1024)]
    if not measured:
        return report + ["  no successful run"], failures
    measured.sort()
    total, transfers = measured[len(measured) // 2]  # the median run
    waits, fixed, rest = split(total, transfers)
    report.append("  total run time (median of %d)        %7.3f s" % (len(measured), total))
    for what, seconds in waits:
        report.append("    %-44s %7.3f s" % (what, seconds))
    report.append("  prescribed waits together             %7.3f s  (%.0f %%)" % (
        fixed, 100 * fixed / total))
    report.append("  file transfers (network)              %7.3f s" % transfers)
    report.append("  the rest: start-up, tick rounding of   %7.3f s" % rest)
    report.append("    the waits, the question, exit (login and listing")
    report.append("    run inside the watchers' waits)")
    return report, failures
