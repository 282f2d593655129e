#!/usr/bin/python3
"""Download benchmarks: our FTP client (ftpbench) against curl, wget and lftp.

Serves generated files with vsftpd on a free loopback port and measures, in
the same run and alternating the tools run by run:
  big-pasv   one large file (1 GiB) in passive mode
  big-port   the same file in active mode
  small      1000 files of 4 KiB over one control connection (passive)
For every run: wall time, processor time (user + system of the tool and its
children) and peak resident memory, taken from GNU time. Every downloaded file
is compared with the served one; a wrong byte fails the benchmark. Prints one
table of medians with the ratios ours/other and writes it to bench/results/.

It also times the whole program with the console front end on a small demo
folder, split into the controller's prescribed waits and the rest (program.py).
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from program import program_figure

HOST = "127.0.0.1"
MIB = 1024 * 1024
REPO = Path(__file__).resolve().parent.parent


# ---------------------------------------------------------------- helpers

def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def free_port_range(count):
    """A run of count consecutive ports that can all be bound right now."""
    for _ in range(200):
        base = free_port()
        if base + count > 65535:
            continue
        socks = []
        try:
            for p in range(base, base + count):
                s = socket.socket()
                socks.append(s)
                s.bind((HOST, p))
            return base, base + count - 1
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free range of %d ports on loopback" % count)


def wait_for_port(port, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((HOST, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not come up on port %d" % port)


def write_random_file(path, size):
    """Random bytes, so that a misplaced block cannot compare equal."""
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            block = os.urandom(min(left, 4 * MIB))
            f.write(block)
            digest.update(block)
            left -= len(block)
    return digest.hexdigest()


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MIB)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def clear_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)


class Measured:
    def __init__(self, wall, cpu, rss_kib, status, stdout, stderr):
        self.wall, self.cpu, self.rss_kib = wall, cpu, rss_kib
        self.status, self.stdout, self.stderr = status, stdout, stderr


def measure(argv, cwd, env, timeout):
    """Runs argv once under GNU time, which reports the processor time and
    peak RSS of that program alone (the rusage this process could collect
    would carry its own size over the fork into the child's peak)."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    usage_file = Path(cwd) / "usage.txt"
    timed = ["/usr/bin/time", "-o", str(usage_file), "-f", "%U %S %M"] + argv
    start = time.monotonic()
    proc = subprocess.Popen(timed, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=err, start_new_session=True)
    try:
        status = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        status = proc.wait()
    wall = time.monotonic() - start
    out.seek(0)
    err.seek(0)
    user = system = rss = 0.0
    usage = usage_file.read_text().split() if usage_file.exists() else []
    if len(usage) >= 3:
        user, system, rss = float(usage[-3]), float(usage[-2]), float(usage[-1])
    usage_file.unlink(missing_ok=True)
    return Measured(wall, user + system, rss, status,
                    out.read().decode(errors="replace"), err.read().decode(errors="replace"))


# ---------------------------------------------------------------- server

class Vsftpd:
    """vsftpd as a standalone instance with its own configuration, serving
    root anonymously (read only) on a free loopback port."""

    def __init__(self, work, root):
        self.port = free_port()
        pasv_min, pasv_max = free_port_range(200)
        empty = work / "vsftpd-empty"
        empty.mkdir()
        os.chmod(empty, 0o755)
        self.config = work / "vsftpd.conf"
        self.config.write_text("\n".join([
            "listen=YES",
            "listen_ipv6=NO",
            "listen_address=%s" % HOST,
            "listen_port=%d" % self.port,
            "background=NO",
            "anonymous_enable=YES",
            "local_enable=NO",
            "write_enable=NO",
            "anon_root=%s" % root,
            "secure_chroot_dir=%s" % empty,
            "pasv_enable=YES",
            "pasv_address=%s" % HOST,
            "pasv_min_port=%d" % pasv_min,
            "pasv_max_port=%d" % pasv_max,
            "port_enable=YES",
            "connect_from_port_20=NO",
            "xferlog_enable=NO",
            "dirmessage_enable=NO",
            "max_clients=0",
            "max_per_ip=0",
            # The container has no use for the sandbox's namespaces, and they
            # are not always allowed there.
            "isolate=NO",
            "isolate_network=NO",
            "seccomp_sandbox=NO",
            "",
        ]))
        self.log = open(work / "vsftpd.out", "wb")
        self.proc = subprocess.Popen(["/usr/sbin/vsftpd", str(self.config)],
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        try:
            wait_for_port(self.port)
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


# ---------------------------------------------------------------- tools

def tool_commands(tool, scenario, port, out, ftpbench):
    """The command line of one tool for one scenario (None: not supported)."""
    url = "ftp://%s:%d" % (HOST, port)
    active = scenario.active
    if tool == "ours":
        argv = [str(ftpbench), HOST, str(port), "anonymous", "bench@", scenario.folder, str(out)]
        return argv + (["active"] if active else [])
    if tool == "curl":
        argv = ["curl", "-q", "-sS", "--fail"] + (["-P", HOST] if active else [])
        if scenario.name == "small":
            return argv + ["%s/%s/f[0001-%04d].bin" % (url, scenario.folder, scenario.count),
                           "-o", str(out / "f#1.bin")]
        return argv + ["%s/%s/%s" % (url, scenario.folder, scenario.names[0]),
                       "-o", str(out / scenario.names[0])]
    if tool == "wget":
        argv = ["wget", "--no-config", "-q", "-t", "1"] + (["--no-passive-ftp"] if active else [])
        if scenario.name == "small":
            return argv + ["-P", str(out), "%s/%s/*.bin" % (url, scenario.folder)]
        return argv + ["-O", str(out / scenario.names[0]),
                       "%s/%s/%s" % (url, scenario.folder, scenario.names[0])]
    if tool == "lftp":
        settings = ("set ftp:passive-mode %s; set ftp:ssl-allow no; set net:max-retries 1; "
                    "set xfer:clobber on; open -p %d %s; " % ("off" if active else "on", port, HOST))
        if scenario.name == "small":
            job = "mget -O %s %s/*.bin" % (out, scenario.folder)
        else:
            job = "get %s/%s -o %s" % (scenario.folder, scenario.names[0], out / scenario.names[0])
        return ["lftp", "--norc", "-c", settings + job]
    raise ValueError(tool)


class Scenario:
    def __init__(self, name, title, folder, names, active):
        self.name, self.title, self.folder, self.names, self.active = name, title, folder, names, active
        self.count = len(names)


def check_download(scenario, root, out, served_digests):
    """Every served file arrived whole and unchanged; nothing else arrived."""
    got = sorted(p.name for p in out.iterdir())
    if got != sorted(scenario.names):
        missing = sorted(set(scenario.names) - set(got))
        extra = sorted(set(got) - set(scenario.names))
        return "files differ: missing %s extra %s" % (missing[:5], extra[:5])
    for name in scenario.names:
        local = out / name
        if name in served_digests:
            if file_sha256(local) != served_digests[name]:
                return "%s differs from the served file" % name
        elif local.read_bytes() != (root / scenario.folder / name).read_bytes():
            return "%s differs from the served file" % name
    return None


# ---------------------------------------------------------------- table

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio_text(ours, other):
    # GNU time counts processor time in 10 ms steps: 0 over 0 is no ratio.
    return "%5.2f" % (ours / other) if other else "    -"


def build_table(scenarios, tools, results, sizes):
    lines = []
    head = "%-9s %-5s %9s %9s %8s %8s   %-24s" % (
        "scenario", "tool", "wall s", "MiB/s", "cpu s", "rss MiB", "ours/tool wall cpu rss")
    lines.append(head)
    lines.append("-" * len(head))
    for sc in scenarios:
        ours = results.get((sc.name, "ours"))
        for tool in tools:
            runs = results[(sc.name, tool)]
            if not runs:
                continue
            wall = median([r.wall for r in runs])
            cpu = median([r.cpu for r in runs])
            rss = median([r.rss_kib for r in runs]) / 1024
            rate = sizes[sc.name] / MIB / wall
            if tool == "ours" or not ours:
                ratios = ""
            else:
                ratios = " ".join(ratio_text(median([getattr(r, attr) for r in ours]), value)
                                  for attr, value in (("wall", wall), ("cpu", cpu),
                                                      ("rss_kib", rss * 1024)))
            lines.append("%-9s %-5s %9.3f %9.1f %8.3f %8.1f   %s" % (
                sc.name, tool, wall, rate, cpu, rss, ratios))
    return lines


def goal_lines(scenarios, tools, results):
    lines = []

    def med(key, attr):
        runs = results[key]
        return median([getattr(r, attr) for r in runs]) if runs else float("nan")

    for sc in scenarios:
        if not results.get((sc.name, "ours")):
            continue
        if sc.name.startswith("big") and results.get((sc.name, "curl")):
            w_o, w_c = med((sc.name, "ours"), "wall"), med((sc.name, "curl"), "wall")
            c_o, c_c = med((sc.name, "ours"), "cpu"), med((sc.name, "curl"), "cpu")
            lines.append("%-9s throughput at least curl's: %s (%.3f s vs %.3f s)" % (
                sc.name, "met" if w_o <= w_c else "NOT met", w_o, w_c))
            lines.append("%-9s cpu time at most curl's:    %s (%.3f s vs %.3f s)" % (
                sc.name, "met" if c_o <= c_c else "NOT met", c_o, c_c))
        if sc.name == "small":
            others = [(med((sc.name, t), "wall"), t) for t in tools
                      if t != "ours" and results.get((sc.name, t))]
            if others:
                best, who = min(others)
                w_o = med((sc.name, "ours"), "wall")
                lines.append("%-9s no slower than the fastest (%s): %s (%.3f s vs %.3f s)" % (
                    sc.name, who, "met" if w_o <= best else "NOT met", w_o, best))
    peaks = [r.rss_kib for sc in scenarios for r in results.get((sc.name, "ours"), [])]
    if peaks:
        peak = max(peaks) / 1024
        lines.append("ftpbench peak memory under 16 MiB: %s (highest of all runs %.1f MiB)" % (
            "met" if peak < 16 else "NOT met", peak))
    return lines


def ours_detail(scenarios, results):
    """ftpbench reports its transfer time and Logout's fixed wait itself."""
    lines = []
    for sc in scenarios:
        runs = results.get((sc.name, "ours"), [])
        fields = [dict(kv.split("=") for kv in r.stdout.split()) for r in runs if r.stdout.strip()]
        if fields:
            lines.append("%-9s ours: login..last file %.3f s, Logout's wait %.3f s (medians)" % (
                sc.name, median([float(f["transfer_s"]) for f in fields]),
                median([float(f["logout_s"]) for f in fields])))
    return lines


# ---------------------------------------------------------------- main

def run_benchmarks(args, work):
    root = work / "root"
    (root / "big").mkdir(parents=True)
    (root / "small").mkdir()
    for d in (work, root, root / "big", root / "small"):
        os.chmod(d, 0o755)

    big_name = "big.bin"
    small_names = ["f%04d.bin" % i for i in range(1, args.small_count + 1)]
    scenarios = [
        Scenario("big-pasv", "one large file, passive", "big", [big_name], False),
        Scenario("big-port", "one large file, active", "big", [big_name], True),
        Scenario("small", "many small files, passive", "small", small_names, False),
    ]
    scenarios = [s for s in scenarios if not args.only or s.name in args.only]

    print("generating the served files in %s" % work, flush=True)
    digests = {}
    if any(s.folder == "big" for s in scenarios):
        digests[big_name] = write_random_file(root / "big" / big_name, args.big_mib * MIB)
    if any(s.folder == "small" for s in scenarios):
        for name in small_names:
            (root / "small" / name).write_bytes(os.urandom(args.small_size))
    sizes = {"big-pasv": args.big_mib * MIB, "big-port": args.big_mib * MIB,
             "small": args.small_count * args.small_size}
    tools = ["ours", "curl", "wget", "lftp"]
    if args.tools:
        tools = [t for t in tools if t in args.tools]

    env = dict(os.environ, HOME=str(work / "home"), LC_ALL="C")
    (work / "home").mkdir()
    server = Vsftpd(work, root)
    print("vsftpd on %s:%d" % (HOST, server.port), flush=True)
    results = {(sc.name, t): [] for sc in scenarios for t in tools}
    failures = []
    out = work / "out"
    try:
        for sc in scenarios:
            for run in range(args.runs):
                # Alternate the order run by run so that no tool always
                # follows the same one.
                order = tools[run % len(tools):] + tools[:run % len(tools)]
                for tool in order:
                    clear_folder(out)
                    argv = tool_commands(tool, sc, server.port, out, args.ftpbench)
                    m = measure(argv, work, env, args.timeout)
                    problem = None
                    if m.status != 0:
                        problem = "exit status %d: %s" % (m.status, m.stderr.strip()[-300:])
                    else:
                        problem = check_download(sc, root, out, digests)
                    if problem:
                        failures.append("%s %s run %d: %s" % (sc.name, tool, run + 1, problem))
                    else:
                        results[(sc.name, tool)].append(m)
                    print("  %-9s %-5s run %d: %7.3f s wall %7.3f s cpu %7.1f MiB%s" % (
                        sc.name, tool, run + 1, m.wall, m.cpu, m.rss_kib / 1024,
                        "  FAILED: " + problem if problem else ""), flush=True)
    finally:
        server.stop()
        clear_folder(out)

    return scenarios, tools, results, sizes, failures


def tool_versions():
    lines = []
    for argv in (["curl", "--version"], ["wget", "--version"], ["lftp", "--version"],
                 ["dpkg-query", "-W", "-f=${Package} ${Version}", "vsftpd"]):
        try:
            text = subprocess.run(argv, capture_output=True, text=True).stdout
            words = text.splitlines()[0].split()
            version = next((w for w in words[1:] if w[:1].isdigit()), "?")
            lines.append("%s %s" % (argv[-1] if argv[0] == "dpkg-query" else argv[0], version))
        except (OSError, IndexError):
            lines.append("%s: not available" % argv[0])
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ftpbench", type=Path, default=REPO / "build/bench/ftpbench")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--big-mib", type=int, default=1024)
    p.add_argument("--small-count", type=int, default=1000)
    p.add_argument("--small-size", type=int, default=4096)
    p.add_argument("--timeout", type=float, default=600)
    p.add_argument("--only", nargs="*", help="scenarios: big-pasv big-port small")
    p.add_argument("--tools", nargs="*", help="tools: ours curl wget lftp")
    p.add_argument("--program", type=Path, default=REPO / "build/bench/kvn7setup",
                   help="the program, for the whole-program figure")
    p.add_argument("--program-runs", type=int, default=3)
    p.add_argument("--no-program", action="store_true", help="skip the whole-program figure")
    p.add_argument("--work", type=Path, default=None,
                   help="parent of the temporary folder (default: /dev/shm when it has room)")
    args = p.parse_args()
    if args.runs < 1:
        p.error("--runs must be at least 1")
    args.ftpbench = args.ftpbench.resolve()

    parent = args.work
    if parent is None:
        shm = Path("/dev/shm")
        need = 3 * args.big_mib * MIB
        parent = shm if shm.is_dir() and shutil.disk_usage(shm).free > need else None
    work = Path(tempfile.mkdtemp(prefix="kvn7-bench-", dir=parent))
    program_report = []
    try:
        scenarios, tools, results, sizes, failures = run_benchmarks(args, work)
        if not args.no_program:
            if args.program.is_file():
                program_report, program_failures = program_figure(
                    args.program.resolve(), work, args.program_runs)
                failures += program_failures
            else:
                program_report = ["Whole program: %s is not built" % args.program]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    stamp = time.strftime("%Y%m%d-%H%M%S")
    report = ["KVN7 download benchmark, %s, %d runs per tool (medians), %s" % (
        stamp, args.runs, os.uname().nodename)]
    report += ["  " + v for v in tool_versions()]
    report.append("  files: %d MiB; %d x %d bytes; server vsftpd on loopback" % (
        args.big_mib, args.small_count, args.small_size))
    report.append("")
    report += build_table(scenarios, tools, results, sizes)
    report.append("")
    report += ours_detail(scenarios, results)
    report += goal_lines(scenarios, tools, results)
    if program_report:
        report.append("")
        report += program_report
    if failures:
        report.append("")
        report.append("FAILED RUNS (not in the medians):")
        report += ["  " + f for f in failures]
    text = "\n".join(report) + "\n"
    print()
    print(text, end="")
    results_dir = REPO / "bench" / "results"
    results_dir.mkdir(exist_ok=True)
    path = results_dir / ("bench-%s.txt" % stamp)
    path.write_text(text)
    print("written to %s" % path.relative_to(REPO))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
