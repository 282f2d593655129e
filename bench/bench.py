#!/usr/bin/python3
"""Download benchmarks: our FTP client (ftpbench) against curl, wget and lftp.

Serves generated files with vsftpd on a free loopback port and measures, in
the same run and alternating the tools run by run:
  big-pasv       one large file (1 GiB) in passive mode, written to tmpfs
  big-port       the same file in active mode
  big-pasv-disk  passive, written to a folder on the disk
  big-port-disk  active, written to the disk
  small          1000 files of 4 KiB over one control connection (passive)
  big-pasv-tls   the large file over TLS (explicit FTPS, passive), on a second
                 vsftpd that forces TLS and session reuse; against curl and
                 lftp (wget has no explicit FTPS)
For every run: wall time, processor time (user + system of the tool and its
children) and peak resident memory, taken from GNU time; for ftpbench the wall
time is its transfer phase (login to the last file), with Logout's prescribed
wait reported on its own line. Every downloaded file is compared with the
served one; a wrong byte fails the benchmark. One more run of ftpbench per
mode counts its system calls per 32 KiB block.

The whole program is timed on the large file with the console and with the
window under Xvfb, against ftpbench on the same server and file, and its
wake-ups are counted while it is open and idle (program.py). Verified
installs are measured on the whole program too (verified.py): a signed 1 GiB
product against an unsigned one, and a second run over an unchanged product;
--verified runs only these.

Prints one table (median, minimum and maximum; ratios to the fastest other
tool) and the goals, and writes them to bench/results/, with the table drawn
as an SVG chart beside them (chart.py).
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

from chart import chart_for
from program import program_figures, stop_process
from verified import verified_figures, verified_report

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


def wait_for_port(port, seconds=10.0, host=HOST):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not come up on port %d" % port)


def write_random_file(path, size, head=b""):
    """Random bytes after head, so that a misplaced block cannot compare equal."""
    digest = hashlib.sha256(head)
    with open(path, "wb") as f:
        f.write(head)
        left = size - len(head)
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
        self.fields = {}  # what ftpbench reports of itself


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
    root anonymously (read only) on a free loopback port of address
    (HOST, or ::1)."""

    def __init__(self, work, root, tls=False, address=HOST):
        self.port = free_port()
        work = work / (("vsftpd-tls" if tls else "vsftpd") + ("-v6" if ":" in address else ""))
        work.mkdir()
        self.ca = None
        tls_lines = []
        if tls:
            # The tests' certificates: an authority and a certificate for HOST.
            sys.path.insert(0, str(REPO / "tests/support/ftp"))
            from test_certificates import make_certificates
            key, cert = make_certificates(str(work), HOST)
            self.ca = str(work / "ca.pem")
            tls_lines = ["ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=YES",
                         "force_anon_data_ssl=YES", "require_ssl_reuse=YES",
                         "rsa_cert_file=%s" % cert, "rsa_private_key_file=%s" % key]
        pasv_min, pasv_max = free_port_range(200)
        empty = work / "vsftpd-empty"
        empty.mkdir()
        os.chmod(empty, 0o755)
        self.config = work / "vsftpd.conf"
        if ":" in address:
            listen_lines = ["listen=NO", "listen_ipv6=YES", "listen_address6=%s" % address]
        else:
            listen_lines = ["listen=YES", "listen_ipv6=NO", "listen_address=%s" % address,
                            "pasv_address=%s" % address]
        self.config.write_text("\n".join(listen_lines + [
            "listen_port=%d" % self.port,
            "background=NO",
            "anonymous_enable=YES",
            "local_enable=NO",
            "write_enable=NO",
            "anon_root=%s" % root,
            "secure_chroot_dir=%s" % empty,
            "pasv_enable=YES",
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
        ] + tls_lines + [""]))
        self.log = open(work / "vsftpd.out", "wb")
        self.proc = subprocess.Popen(["/usr/sbin/vsftpd", str(self.config)],
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        try:
            wait_for_port(self.port, host=address)
        except Exception:
            self.stop()
            raise

    def stop(self):
        stop_process(self.proc)
        self.log.close()


# ---------------------------------------------------------------- tools

def tool_commands(tool, scenario, port, out, ftpbench):
    """The command line of one tool for one scenario (None: not supported).
    Over TLS ftpbench takes the authority from KVN7_TLS_CA (see tool_env)."""
    url = "ftp://%s:%d" % (HOST, port)
    active = scenario.active
    if scenario.ca and tool == "curl":
        return ["curl", "-q", "-sS", "--fail", "--ssl-reqd", "--cacert", scenario.ca] + (
            ["-P", HOST] if active else []) + [
            "%s/%s/%s" % (url, scenario.folder, scenario.names[0]), "-o", str(out / scenario.names[0])]
    if scenario.ca and tool == "lftp":
        settings = ("set ftp:passive-mode %s; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                    "set ftp:ssl-allow-anonymous true; set ssl:ca-file %s; set net:max-retries 1; set xfer:clobber on; open -p %d %s; " % (
                        "off" if active else "on", scenario.ca, port, HOST))
        job = "get %s/%s -o %s" % (scenario.folder, scenario.names[0], out / scenario.names[0])
        return ["lftp", "--norc", "-c", settings + job]
    if scenario.ca and tool != "ours":
        return None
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
    def __init__(self, name, title, folder, names, active, out, tls=False):
        self.name, self.title, self.folder, self.names, self.active = name, title, folder, names, active
        self.out = out  # where the tools write (tmpfs or the disk)
        self.count = len(names)
        self.tls = tls
        self.ca = None  # the TLS server's authority, once it runs


def tool_env(env, scenario):
    return dict(env, KVN7_TLS_CA=scenario.ca) if scenario.ca else env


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


# ---------------------------------------------------------------- system calls

BLOCK = 32768


def count_syscalls(argv, cwd, env, timeout):
    """The system calls argv makes (all its threads), counted by perf when the
    kernel lets it, else by strace; (count, counter) or (None, why)."""
    counted = Path(cwd) / "syscalls.txt"
    counters = [
        ("perf", ["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-o", str(counted)]),
        ("strace", ["strace", "-f", "-c", "-o", str(counted)]),
    ]
    why = "no counter"
    for name, prefix in counters:
        if shutil.which(prefix[0]) is None:
            continue
        counted.unlink(missing_ok=True)
        proc = subprocess.run(prefix + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        text = counted.read_text() if counted.exists() else ""
        counted.unlink(missing_ok=True)
        if proc.returncode != 0:
            why = "%s: exit status %d" % (name, proc.returncode)
            continue
        if name == "perf":
            for line in text.splitlines():
                fields = line.split(",")
                if len(fields) > 2 and fields[2] == "raw_syscalls:sys_enter" and fields[0].isdigit():
                    return int(fields[0]), name
        else:
            for line in text.splitlines():
                fields = line.split()
                if fields and fields[-1] == "total":
                    return int(fields[3 if len(fields) >= 6 else 2]), name
        why = "%s counted nothing" % name
    return None, why


def report(kind, lines, stamp=None):
    """Prints a benchmark's lines and keeps them in bench/results/KIND-STAMP.txt."""
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    results = REPO / "bench" / "results"
    results.mkdir(exist_ok=True)
    (results / ("%s-%s.txt" % (kind, stamp or time.strftime("%Y%m%d-%H%M%S")))).write_text(text)


# ---------------------------------------------------------------- table

def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values, unit_format="%.3f"):
    """median [min-max]"""
    if not values:
        return "-"
    return ("%s [%s-%s]" % (unit_format, unit_format, unit_format)) % (
        median(values), min(values), max(values))


def ratio_text(ours, other):
    # GNU time counts processor time in 10 ms steps: 0 over 0 is no ratio.
    return "%.2f" % (ours / other) if other else "-"


def ours_wall(run):
    """ftpbench's own transfer phase, from the start of Login to the last
    file; Logout's prescribed wait is reported on its own."""
    return run.fields["transfer_s"]


def walls(tool, runs):
    return [ours_wall(r) if tool == "ours" else r.wall for r in runs]


def fastest_other(sc, tools, results, attr):
    """(median, tool) of the fastest other tool for wall or cpu."""
    others = []
    for t in tools:
        runs = results.get((sc.name, t))
        if t == "ours" or not runs:
            continue
        values = walls(t, runs) if attr == "wall" else [r.cpu for r in runs]
        others.append((median(values), t))
    return min(others) if others else (None, None)


def build_table(scenarios, tools, results, sizes):
    lines = []
    head = "%-13s %-5s %-25s %-25s %8s %7s  %-12s" % (
        "scenario", "tool", "wall s median [min-max]", "cpu s median [min-max]", "MiB/s",
        "rss MiB", "ours/fastest wall cpu")
    lines.append(head)
    lines.append("-" * len(head))
    for sc in scenarios:
        best_wall, _ = fastest_other(sc, tools, results, "wall")
        best_cpu, _ = fastest_other(sc, tools, results, "cpu")
        for tool in tools:
            runs = results[(sc.name, tool)]
            if not runs:
                continue
            wall = walls(tool, runs)
            cpu = [r.cpu for r in runs]
            ratios = ""
            if tool == "ours" and best_wall:
                ratios = "%s %s" % (ratio_text(median(wall), best_wall), ratio_text(median(cpu), best_cpu))
            lines.append("%-13s %-5s %-25s %-25s %8.1f %7.1f  %s" % (
                sc.name, tool, spread(wall), spread(cpu), sizes[sc.name] / MIB / median(wall),
                median([r.rss_kib for r in runs]) / 1024, ratios))
    lines.append("ours: wall is the transfer phase (login to the last file); cpu is the whole run")
    lines.append("others: wall and cpu are the whole run")
    return lines


def goal(met, text):
    return "%-7s %s" % ("met" if met else "NOT met", text)


def goal_lines(scenarios, tools, results, syscalls, program, logout):
    lines = []
    for name, (calls, counter, size) in syscalls.items():
        if calls is None:
            lines.append(goal(False, "%s system calls per block: not counted (%s)" % (name, counter)))
            continue
        per_block = calls / (size / BLOCK)
        most = 2.5 if name.endswith("-tls") else 2.2
        lines.append(goal(per_block <= most, "%s system calls per 32 KiB block <= %.1f: %.3f "
                          "(%d calls for %d blocks, counted by %s)" % (
                              name, most, per_block, calls, size // BLOCK, counter)))
    for sc in scenarios:
        ours = results.get((sc.name, "ours"))
        if not ours:
            continue
        best_wall, who_wall = fastest_other(sc, tools, results, "wall")
        best_cpu, who_cpu = fastest_other(sc, tools, results, "cpu")
        if best_wall is None:
            continue
        w, c = median(walls("ours", ours)), median([r.cpu for r in ours])
        lines.append(goal(w <= best_wall, "%s wall at most the fastest (%s): %.3f s vs %.3f s" % (
            sc.name, who_wall, w, best_wall)))
        if sc.name.startswith("big"):
            lines.append(goal(c <= best_cpu, "%s cpu at most the fastest (%s): %.3f s vs %.3f s" % (
                sc.name, who_cpu, c, best_cpu)))
    for name, seconds in logout.items():
        lines.append("        %s: Logout's prescribed wait, not in the figures above: %.3f s (median)" % (
            name, seconds))
    if program:
        base = median(program.get("ftpbench", []))
        for who in ("console", "window"):
            values = program.get(who, [])
            if values and base == base:
                m = median(values)
                lines.append(goal(m <= 1.05 * base, "whole program, %s, within 5 %% of ftpbench: "
                                  "%.3f s vs %.3f s (%.2fx)" % (who, m, base, m / base)))
        for who in ("idle console", "idle window"):
            values = program.get(who, [])
            if values:
                lines.append(goal(max(values) == 0, "%s: 0 wake-ups a second: %.1f" % (who, max(values))))
    peaks = [r.rss_kib for sc in scenarios for r in results.get((sc.name, "ours"), [])]
    if peaks:
        peak = max(peaks) / 1024
        lines.append(goal(peak < 16, "ftpbench peak memory under 16 MiB: %.1f MiB" % peak))
    return lines


def program_table(program):
    lines = ["Whole program on the large file (the demo's server; transfer of the large file,",
             "from its temporary file's appearance to its real name):"]
    for who in ("ftpbench", "console", "window"):
        values = program.get(who, [])
        lines.append("  %-9s %s s" % (who, spread(values)))
    for who in ("idle console", "idle window"):
        values = program.get(who, [])
        lines.append("  %-13s %s wake-ups/s" % (who, spread(values, "%.1f")))
    return lines


# ---------------------------------------------------------------- main

def run_benchmarks(args, work, disk):
    root = work / "root"
    (root / "big").mkdir(parents=True)
    (root / "small").mkdir()
    for d in (work, root, root / "big", root / "small"):
        os.chmod(d, 0o755)

    big_name = "big.bin"
    small_names = ["f%04d.bin" % i for i in range(1, args.small_count + 1)]
    scenarios = [
        Scenario("big-pasv", "one large file, passive", "big", [big_name], False, work / "out"),
        Scenario("big-port", "one large file, active", "big", [big_name], True, work / "out"),
        Scenario("big-pasv-disk", "one large file, passive, to disk", "big", [big_name], False,
                 disk / "out"),
        Scenario("big-port-disk", "one large file, active, to disk", "big", [big_name], True,
                 disk / "out"),
        Scenario("small", "many small files, passive", "small", small_names, False, work / "out"),
        Scenario("big-pasv-tls", "one large file over TLS, passive", "big", [big_name], False,
                 work / "out", tls=True),
    ]
    scenarios = [s for s in scenarios if not args.only or s.name in args.only]

    print("generating the served files in %s" % work, flush=True)
    digests = {}
    need_big = any(s.folder == "big" for s in scenarios) or not args.no_program
    if need_big:
        digests[big_name] = write_random_file(root / "big" / big_name, args.big_mib * MIB)
    if any(s.folder == "small" for s in scenarios):
        for name in small_names:
            (root / "small" / name).write_bytes(os.urandom(args.small_size))
    sizes = {s.name: (args.small_count * args.small_size if s.folder == "small" else args.big_mib * MIB)
             for s in scenarios}
    tools = ["ours", "curl", "wget", "lftp"]
    if args.tools:
        tools = [t for t in tools if t in args.tools]

    env = dict(os.environ, HOME=str(work / "home"), LC_ALL="C")
    (work / "home").mkdir()
    server = Vsftpd(work, root)
    print("vsftpd on %s:%d" % (HOST, server.port), flush=True)
    tls_server = None
    if any(sc.tls for sc in scenarios):
        tls_server = Vsftpd(work, root, tls=True)
        print("vsftpd with TLS on %s:%d" % (HOST, tls_server.port), flush=True)
        for sc in scenarios:
            if sc.tls:
                sc.ca = tls_server.ca
    results = {(sc.name, t): [] for sc in scenarios for t in tools}
    failures = []
    syscalls = {}
    try:
        for sc in scenarios:
            for run in range(args.runs):
                # Alternate the order run by run so that no tool always
                # follows the same one.
                order = tools[run % len(tools):] + tools[:run % len(tools)]
                for tool in order:
                    clear_folder(sc.out)
                    port = tls_server.port if sc.tls else server.port
                    argv = tool_commands(tool, sc, port, sc.out, args.ftpbench)
                    if argv is None:
                        continue
                    m = measure(argv, work, tool_env(env, sc), args.timeout)
                    problem = None
                    if m.status != 0:
                        problem = "exit status %d: %s" % (m.status, m.stderr.strip()[-300:])
                    else:
                        problem = check_download(sc, root, sc.out, digests)
                    if not problem and tool == "ours":
                        try:
                            m.fields = {k: float(v) for k, v in
                                        (kv.split("=") for kv in m.stdout.split())}
                            m.fields["transfer_s"]
                        except (ValueError, KeyError):
                            problem = "unreadable output: %r" % m.stdout[:200]
                    if problem:
                        failures.append("%s %s run %d: %s" % (sc.name, tool, run + 1, problem))
                    else:
                        results[(sc.name, tool)].append(m)
                    shown = ours_wall(m) if tool == "ours" and not problem else m.wall
                    print("  %-13s %-5s run %d: %7.3f s wall %7.3f s cpu %7.1f MiB%s" % (
                        sc.name, tool, run + 1, shown, m.cpu, m.rss_kib / 1024,
                        "  FAILED: " + problem if problem else ""), flush=True)
            if sc.name in ("big-pasv", "big-port", "big-pasv-tls") and "ours" in tools:
                clear_folder(sc.out)
                port = tls_server.port if sc.tls else server.port
                argv = tool_commands("ours", sc, port, sc.out, args.ftpbench)
                calls, counter = count_syscalls(argv, work, tool_env(env, sc), args.timeout)
                problem = check_download(sc, root, sc.out, digests)
                if problem:
                    failures.append("%s counted run: %s" % (sc.name, problem))
                syscalls[sc.name] = (calls, counter, sizes[sc.name])
                print("  %-13s ours  system calls: %s (%s)" % (sc.name, calls, counter), flush=True)
    finally:
        server.stop()
        if tls_server:
            tls_server.stop()
        for sc in scenarios:
            shutil.rmtree(sc.out, ignore_errors=True)

    return scenarios, tools, results, sizes, failures, syscalls, root / "big" / big_name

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
    p.add_argument("--only", nargs="*",
                   help="scenarios: big-pasv big-port big-pasv-disk big-port-disk small big-pasv-tls")
    p.add_argument("--tools", nargs="*", help="tools: ours curl wget lftp")
    p.add_argument("--program", type=Path, default=REPO / "build/bench/kvn7setup",
                   help="the program, for the whole-program figures")
    p.add_argument("--program-runs", type=int, default=5)
    p.add_argument("--idle-seconds", type=int, default=10)
    p.add_argument("--no-program", action="store_true", help="skip the whole-program figures")
    p.add_argument("--verified", action="store_true",
                   help="only the verified-install figures (quick)")
    p.add_argument("--verified-runs", type=int, default=3)
    p.add_argument("--work", type=Path, default=None,
                   help="parent of the temporary folder (default: /dev/shm when it has room)")
    p.add_argument("--results", type=Path, default=REPO / "bench" / "results",
                   help="the folder the result file and its chart go to")
    p.add_argument("--disk", type=Path, default=REPO / "build",
                   help="a folder on the disk, for the scenarios that write to the disk")
    args = p.parse_args()
    if args.runs < 1:
        p.error("--runs must be at least 1")
    args.ftpbench = args.ftpbench.resolve()

    parent = args.work
    if parent is None:
        shm = Path("/dev/shm")
        need = 4 * args.big_mib * MIB
        parent = shm if shm.is_dir() and shutil.disk_usage(shm).free > need else None
    work = Path(tempfile.mkdtemp(prefix="kvn7-bench-", dir=parent))
    args.disk.mkdir(parents=True, exist_ok=True)
    disk = Path(tempfile.mkdtemp(prefix="kvn7-bench-disk-", dir=args.disk))
    program = {}
    verified = {}
    scenarios, tools, results, sizes, failures, syscalls = [], [], {}, {}, [], {}
    try:
        if args.verified:
            (work / "big").mkdir()
            big_file = work / "big" / "big.bin"
            write_random_file(big_file, args.big_mib * MIB)
        else:
            scenarios, tools, results, sizes, failures, syscalls, big_file = run_benchmarks(args, work, disk)
        if args.verified or not args.no_program:
            if args.program.is_file():
                verified, verified_failures = verified_figures(
                    args.program.resolve(), work, big_file, args.verified_runs)
                failures += verified_failures
            else:
                failures.append("verified installs: %s is not built" % args.program)
        if not args.no_program and not args.verified:
            if args.program.is_file():
                program, program_failures = program_figures(
                    args.program.resolve(), args.ftpbench, work, big_file, args.program_runs,
                    args.idle_seconds)
                failures += program_failures
            else:
                failures.append("whole program: %s is not built" % args.program)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)

    logout = {}
    for sc in scenarios:
        runs = results.get((sc.name, "ours"), [])
        if runs:
            logout[sc.name] = median([r.fields["logout_s"] for r in runs])

    stamp = time.strftime("%Y%m%d-%H%M%S")
    if args.verified:
        report = ["KVN7 download benchmark, verified installs only, %s, %d runs, %s, %d cores, "
                  "load average %.1f at the end" % (stamp, args.verified_runs, os.uname().nodename,
                                                    os.cpu_count(), os.getloadavg()[0])]
    else:
        report = ["KVN7 download benchmark, %s, %d runs per tool, %s, %d cores" % (
            stamp, args.runs, os.uname().nodename, os.cpu_count())]
        report += ["  " + v for v in tool_versions()]
        report.append("  files: %d MiB; %d x %d bytes; server vsftpd on loopback; written to tmpfs, "
                      "or to %s (the -disk scenarios)" % (
                          args.big_mib, args.small_count, args.small_size, args.disk))
        report.append("")
        report += build_table(scenarios, tools, results, sizes)
    if program:
        report.append("")
        report += program_table(program)
    verified_goals = []
    if verified:
        report.append("")
        verified_lines, verified_goals = verified_report(verified, median, spread, args.big_mib)
        report += verified_lines
    report.append("")
    report.append("Goals:")
    if scenarios:
        report += goal_lines(scenarios, tools, results, syscalls, program, logout)
    report += verified_goals
    if failures:
        report.append("")
        report.append("FAILED RUNS (not in the figures):")
        report += ["  " + f for f in failures]
    text = "\n".join(report) + "\n"
    print()
    print(text, end="")
    args.results.mkdir(parents=True, exist_ok=True)
    path = args.results / ("bench-%s.txt" % stamp)
    path.write_text(text)
    print("written to %s" % path)
    svg = chart_for(path)
    if svg:
        print("chart: %s" % svg)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
