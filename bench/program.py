"""The whole program on one large file, with the console and with the window.

The program logs into a fixed account, so it is served by the demo's server
(scripts/demo-server.py) from a product folder holding the installer and the
large file. ftpbench fetches the same folder from the same server. For all
three the large file's transfer is timed the same way, from outside: from
the moment its temporary file appears until it has its real name, watched
every millisecond. The console is driven through its input ("download"), the
window under Xvfb by a click on "Download File".

It also counts the program's wake-ups while it is open and nothing runs: the
context switches of all its threads over a span of seconds, with the window
and with the console.
"""

import os
import shutil
import subprocess
import time
from pathlib import Path

HOST = "127.0.0.1"
REMOTE_FOLDER = "KVN7_program"  # the default product's folder
USER, PASSWORD = "tarnel", "qa57re19"  # the program's account on the demo server
DEMO_SERVER = Path(__file__).resolve().parent.parent / "scripts" / "demo-server.py"
INSTALLER = b"#!/bin/sh\necho 'Kelvanor demo installer ran'\n"
DOWNLOAD_BUTTON = (61, 332)  # the middle of "Download File" in the main window


def stop_process(proc):
    """Ends proc (politely first) and waits for it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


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
        stop_process(self.proc)


class Xvfb:
    """A private X display for the window front end."""

    def __init__(self, log):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        stop_process(self.proc)


def watch_transfer(folder, name, deadline, proc=None):
    """Seconds from the appearance of name's temporary file to name itself,
    or None when the deadline passes (or proc ends) first."""
    part = folder / (name + ".part")
    final = folder / name
    started = None
    while time.monotonic() < deadline:
        now = time.monotonic()
        if started is None and (part.exists() or final.exists()):
            started = now
        if started is not None and final.exists():
            return now - started
        if proc is not None and proc.poll() is not None:
            return None
        time.sleep(0.001)
    return None




def program_env(work, port, frontend, display=None):
    root = work / "c-drive"
    shutil.rmtree(root, ignore_errors=True)
    (root / "Ravelstone").mkdir(parents=True)
    env = dict(os.environ, KVN7_FRONTEND=frontend, KVN7_ANSWER="no",
               KVN7_SERVER="%s:%d" % (HOST, port), KVN7_ROOT=str(root),
               HOME=str(work), LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    return env, root / "Ravelstone"


def start_program(program, env, folder):
    return subprocess.Popen([str(program)], cwd=folder, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def window_shown(display, timeout=20):
    """Waits for the program's main window; its id, or None."""
    deadline = time.monotonic() + timeout
    env = dict(os.environ, DISPLAY=display)
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", "Kelvanor"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.05)
    return None


def click(display, window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                   env=dict(os.environ, DISPLAY=display), check=True, capture_output=True)


def run_program(program, work, port, big_name, frontend, display, timeout):
    """One run of the program on the product folder; the large file's
    transfer time, or a text saying what went wrong."""
    env, folder = program_env(work, port, frontend, display)
    proc = start_program(program, env, folder)
    try:
        if frontend == "console":
            proc.stdin.write(b"download\n")
            proc.stdin.flush()
        else:
            window = window_shown(display)
            if window is None:
                return "the window did not appear"
            time.sleep(0.3)  # until the form has laid out its buttons
            click(display, window, *DOWNLOAD_BUTTON)
        seconds = watch_transfer(folder, big_name, time.monotonic() + timeout, proc)
        return seconds if seconds is not None else "the large file did not arrive"
    finally:
        stop_process(proc)


def run_ftpbench(ftpbench, work, port, big_name, timeout):
    out = work / "ftpbench-out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    proc = subprocess.Popen([str(ftpbench), HOST, str(port), USER, PASSWORD, REMOTE_FOLDER, str(out)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        seconds = watch_transfer(out, big_name, time.monotonic() + timeout, proc)
        if proc.wait(timeout) != 0:
            return "ftpbench failed"
        return seconds if seconds is not None else "the large file did not arrive"
    finally:
        stop_process(proc)


def context_switches(pid):
    total = 0
    for task in Path("/proc/%d/task" % pid).iterdir():
        try:
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def idle_wakeups(program, work, port, frontend, display, seconds):
    """Wake-ups per second of the open program while nothing runs."""
    env, folder = program_env(work, port, frontend, display)
    proc = start_program(program, env, folder)  # its input stays open and silent
    try:
        if frontend == "window" and window_shown(display) is None:
            return "the window did not appear"
        time.sleep(2)  # start-up is done
        before = context_switches(proc.pid)
        time.sleep(seconds)
        if proc.poll() is not None:
            return "the program ended"
        return (context_switches(proc.pid) - before) / seconds
    finally:
        stop_process(proc)


def program_figures(program, ftpbench, work, big_file, runs, idle_seconds, timeout=300):
    """Returns {name: [values]} for the large file's transfer by ftpbench,
    the console and the window, and the idle wake-ups; and failures."""
    served = work / "program-root" / REMOTE_FOLDER
    served.mkdir(parents=True)
    (served / "Setup.exe").write_bytes(INSTALLER)
    os.link(big_file, served / big_file.name)
    log = open(work / "program-server.log", "wb")
    server = DemoServer(work / "program-root", log)
    display = None
    failures = []
    figures = {"ftpbench": [], "console": [], "window": [], "idle console": [], "idle window": []}
    try:
        try:
            display = Xvfb(log)
        except (OSError, RuntimeError) as e:
            failures.append("window: %s" % e)
        frontends = ["console"] + (["window"] if display else [])
        for run in range(runs):
            # ftpbench and the front ends alternate run by run.
            order = ["ftpbench"] + frontends
            order = order[run % len(order):] + order[:run % len(order)]
            for who in order:
                if who == "ftpbench":
                    got = run_ftpbench(ftpbench, work, server.port, big_file.name, timeout)
                else:
                    got = run_program(program, work, server.port, big_file.name, who,
                                      display.display if display else None, timeout)
                if isinstance(got, str):
                    failures.append("%s run %d: %s" % (who, run + 1, got))
                else:
                    figures[who].append(got)
                print("  program   %-8s run %d: %s" % (
                    who, run + 1, got if isinstance(got, str) else "%.3f s" % got), flush=True)
        for frontend in frontends:
            got = idle_wakeups(program, work, server.port, frontend,
                               display.display if display else None, idle_seconds)
            if isinstance(got, str):
                failures.append("idle %s: %s" % (frontend, got))
            else:
                figures["idle " + frontend].append(got)
                print("  idle      %-8s %.1f wake-ups/s over %d s" % (frontend, got, idle_seconds),
                      flush=True)
    finally:
        if display:
            display.stop()
        server.stop()
        log.close()
    return figures, failures
