#!/usr/bin/env python3
"""The round's targets in one pass: every benchmark that holds one, run from
an existing build folder, and one table of figure, limit and verdict, with the
machine's load average (one minute) at the start and end of each benchmark.

Usage: bench/round.py [--build DIR] [--load N] [--photos N] [--only NAME,...]
                      [--logs DIR]

Builds and installs nothing (the scan benchmark's peers are those
bench/scan/run.sh installs; a missing one leaves its row without a figure).
Each benchmark prints one "SUMMARY name key=value ..." line
and this script reads only those; their whole output goes to a log folder
(a new one under /tmp unless --logs is given), named at the end.

--load N starts N busy-loop processes for the whole pass (ended when the pass
ends, on Ctrl-C or on an error, and by the kernel if this script dies) and
allows each time and ratio 1.5 times its limit; zero wake-ups stay zero and
memory limits do not move.

Benchmarks (--only takes these names): scan, space, similar, downloads,
clipboard, startup, idle, demo. The startup and idle benchmarks bring their
own X server (Xvfb) and session bus; the rest need no display.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
NAMES = ["scan", "space", "similar", "downloads", "clipboard", "startup", "idle", "demo"]
LOADED = 1.5  # the factor on a time or ratio limit under --load


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def die_with_parent():
    # Burners and benchmarks end with this script even when it is killed outright.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Burners:
    """N processes that spin on a core each, until stopped."""

    def __init__(self, count):
        self.procs = []
        for _ in range(count):
            self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                               preexec_fn=die_with_parent, stdin=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []


def summaries(text):
    """[(name, {key: value})] of the SUMMARY lines in `text`, in order."""
    out = []
    for line in text.splitlines():
        if line.startswith("SUMMARY "):
            parts = line.split()
            out.append((parts[1], dict(p.split("=", 1) for p in parts[2:] if "=" in p)))
    return out


def first(found, name, **match):
    for n, kv in found:
        if n == name and all(kv.get(k) == v for k, v in match.items()):
            return kv
    return None


def number(kv, key):
    try:
        return float(kv[key]) if kv and key in kv else None
    except ValueError:
        return None


class Row:
    def __init__(self, benchmark, figure, limit, met, note=""):
        self.benchmark, self.figure, self.limit, self.met, self.note = benchmark, figure, limit, met, note
        self.load = ""


def fmt_limit(value, unit, scale):
    scaled = value * scale
    return f"{scaled:g}{unit}"


def run_step(name, argv, logs, env=None, timeout=1200):
    """(exit status, output, load at start, load at end) of one benchmark."""
    log_path = os.path.join(logs, f"{name}.log")
    start = load1()
    with open(log_path, "w") as log:
        log.write(f"$ {' '.join(argv)}\n(load {start:.2f})\n")
        log.flush()
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                cwd=SOURCE, start_new_session=True, preexec_fn=die_with_parent)
        try:
            status = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            status = "timed out"
        finally:
            if proc.poll() is None or status == "timed out":
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
    end = load1()
    with open(log_path) as f:
        return status, f.read(), start, end


def step_scan(args, scale, logs):
    program = os.path.join(args.build, "bench", "scan", "tw_bench_scan")
    status, text, l0, l1 = run_step("scan", [program, "--only", "walk,dups", "--rounds", "5", "--no-cold"], logs)
    found = summaries(text)
    rows = []
    walk = first(found, "scan-walk", cache="warm")
    v = number(walk, "cpu_vs_du")
    rows.append(Row("scan: walk, CPU time against `du` (warm, 5 runs)",
                    "-" if v is None else f"{v:.2f}× (wall {walk['wall_vs_du']}×)", fmt_limit(1.0, "×", scale),
                    None if v is None else v <= 1.0 * scale))
    dups = first(found, "scan-dups", cache="warm")
    w, c = number(dups, "wall_vs_jdupes"), number(dups, "cpu_vs_jdupes")
    rows.append(Row(f"scan: duplicate search against `jdupes` ({dups['runs'] if dups else '?'} runs)",
                    "-" if w is None else f"wall {w:.2f}×, CPU {c:.2f}×",
                    f"wall {0.35 * scale:.3g}×, CPU {1.3 * scale:.3g}×",
                    None if w is None else w <= 0.35 * scale and c <= 1.3 * scale))
    return rows, status, l0, l1


def step_space(args, scale, logs):
    program = os.path.join(args.build, "bench", "space", "tw_bench_space")
    status, text, l0, l1 = run_step("space", [program, "--frames"], logs)
    rows = []
    for n, kv in summaries(text):
        if n != "space-frames":
            continue
        chart, render, page = number(kv, "chart_full_ms"), number(kv, "render_full_ms"), number(kv, "page_full_ms")
        hover, cached = number(kv, "hover_ms"), number(kv, "cached_ms")
        full = max(chart, render, page)
        rows.append(Row(f"space: chart frames, {int(kv['nodes']):,} nodes (GUI-thread CPU)",
                        f"full paint {chart:.1f} alone, {page:.1f} in the page, {render:.1f} renderFrame with its "
                        f"rings; hover {hover:.1f}; cached {cached:.2f} ms",
                        f"{16 * scale:g}; {16 * scale:g}; {2 * scale:g} ms",
                        full <= 16 * scale and hover <= 16 * scale and cached <= 2 * scale))
    if not rows:
        rows.append(Row("space: chart frames", "-", "16, 16, 2 ms", None))
    return rows, status, l0, l1


def step_similar(args, scale, logs):
    program = os.path.join(args.build, "bench", "similar", "tw_bench_similar")
    status, text, l0, l1 = run_step("similar", [program, "--scan", str(args.photos), "--rounds", "4"], logs,
                                    env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    kv = first(summaries(text), "similar")
    v = number(kv, "median_ratio")
    label = f"similar: Scan to grouped against decoding, {args.photos:,} photos"
    if args.photos != 50000:
        label += " (fewer than the 50,000 of the target)"
    return [Row(label, "-" if v is None else
                f"{v:.2f}× (median of {kv['warm_rounds']} warm rounds, {kv['best_ratio']}–{kv['worst_ratio']}×; "
                f"CPU {kv['median_cpu_ratio']}×)",
                fmt_limit(1.5, "×", scale), None if v is None else v <= 1.5 * scale)], status, l0, l1


def step_downloads(args, scale, logs):
    program = os.path.join(args.build, "bench", "downloads", "bench_downloads")
    status, text, l0, l1 = run_step("downloads", [program, "--rounds=3"], logs)
    kv = first(summaries(text), "downloads")
    v = number(kv, "median_ratio")
    return [Row("downloads: results against the engine's scan (median of 3)",
                "-" if v is None else f"{v:.2f}× ({kv['best_ratio']}–{kv['worst_ratio']}×)",
                fmt_limit(2.0, "×", scale), None if v is None else v <= 2.0 * scale)], status, l0, l1


def step_clipboard(args, scale, logs):
    program = os.path.join(args.build, "bench", "clipboard", "bench_clipboard")
    status, text, l0, l1 = run_step("clipboard", [program, "disk"], logs,
                                    env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    found = summaries(text)
    cap = first(found, "clipboard-capture", records="10000")
    worst, med = number(cap, "worst_ms"), number(cap, "median_ms")
    mem = first(found, "clipboard-memory")
    beyond = number(mem, "beyond_shown_bytes_per_record")
    return [Row("clipboard: capture and save, 10,000 records, on disk (30 captures)",
                "-" if worst is None else f"worst {worst:.1f} ms (median {med:.1f})", fmt_limit(30, " ms", scale),
                None if worst is None else worst <= 30 * scale),
            Row("clipboard: memory a record beyond the shown text",
                "-" if beyond is None else f"{beyond:.0f} B ({mem['bytes_per_record']} B in all)", "1024 B",
                None if beyond is None else beyond < 1024)], status, l0, l1


def step_startup(args, scale, logs):
    status, text, l0, l1 = run_step("startup", [sys.executable, os.path.join(SOURCE, "bench", "startup", "run.py"),
                                                "--build", args.build, "--runs", "5", "--xvfb"], logs)
    kv = first(summaries(text), "startup", build="this")
    ratio = number(kv, "ratio")
    bus = number(kv, "bus_menubar_ms")
    rows = [Row("startup: first frame against an empty QMainWindow (5 runs)",
                "-" if ratio is None else f"{kv['first_frame_ms']} ms / {kv['empty_window_ms']} ms = {ratio:.2f}×",
                fmt_limit(2.0, "×", scale), None if ratio is None else ratio <= 2.0 * scale),
            Row("startup: menu-bar app's bus name (5 runs)",
                "-" if bus is None else f"{bus:.0f} ms (main app {kv.get('bus_main_ms', '-')} ms, "
                                        f"bare QApplication {kv.get('bus_bare_ms', '-')} ms)",
                fmt_limit(200, " ms", scale), None if bus is None else bus <= 200 * scale)]
    return rows, status, l0, l1


def step_idle(args, scale, logs):
    status, text, l0, l1 = run_step("idle", [sys.executable, os.path.join(SOURCE, "bench", "idle", "run.py"),
                                             "--build", args.build], logs)
    found = summaries(text)
    rows = []
    for case, label, limit in (("shown", "idle: Overview shown", 20.0 * scale),
                               ("minimised", "idle: window minimised", 0.0),
                               ("menubar", "idle: menu-bar app, panel closed", 0.0)):
        kv = first(found, "idle", build="this", case=case)
        v = number(kv, "wakeups_per_s")
        if v is None:
            rows.append(Row(label, "-", "", None))
        elif limit:
            rows.append(Row(label, f"{v:.1f} wake-ups/s ({kv['asked_per_s']} asked for), {kv['cpu_pct']} % of a core",
                            f"{limit:g}/s", v <= limit))
        else:
            count = round(v * float(kv["seconds"]))
            rows.append(Row(label, f"{count} wake-ups in {kv['seconds']} s", "0", count == 0))
    return rows, status, l0, l1


def step_demo(args, scale, logs):
    # A build folder of its own, so the sample is made from nothing and the
    # one in the build folder is left alone; its bin is the build's.
    scratch = tempfile.mkdtemp(prefix="tw-round-demo-")
    try:
        os.symlink(os.path.join(args.build, "bin"), os.path.join(scratch, "bin"))
        status, text, l0, l1 = run_step("demo", ["bash", os.path.join(SOURCE, "scripts", "demo.sh"), "--sample-only"],
                                        logs, env=dict(os.environ, TW_BUILD_DIR=scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    v = number(first(summaries(text), "demo"), "sample_s")
    return [Row("demo: sample home made from nothing", "-" if v is None else f"{v:.1f} s",
                fmt_limit(30, " s", scale), None if v is None else v <= 30 * scale)], status, l0, l1


STEPS = {"scan": step_scan, "space": step_space, "similar": step_similar, "downloads": step_downloads,
         "clipboard": step_clipboard, "startup": step_startup, "idle": step_idle, "demo": step_demo}


def print_table(rows, header):
    print()
    print(header)
    print()
    print("| Benchmark | Figure | Limit | Met | Load at start → end |")
    print("|---|---|---|---|---|")
    for r in rows:
        met = "no figure" if r.met is None else ("met" if r.met else "NOT MET")
        print(f"| {r.benchmark} | {r.figure}{' ' + r.note if r.note else ''} | {r.limit} | {met} | {r.load} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--load", type=int, default=0, help="busy-loop processes beside the pass")
    parser.add_argument("--photos", type=int, default=50000, help="photos of the similar photos benchmark")
    parser.add_argument("--only", help="comma-separated benchmarks: " + ",".join(NAMES))
    parser.add_argument("--logs", help="folder for the benchmarks' output")
    args = parser.parse_args()
    args.build = os.path.realpath(args.build)
    if not os.path.isdir(os.path.join(args.build, "bin")):
        raise SystemExit(f"[round] {args.build} holds no bin/: build first")
    names = args.only.split(",") if args.only else NAMES
    for n in names:
        if n not in STEPS:
            raise SystemExit(f"[round] no benchmark named {n} (known: {', '.join(NAMES)})")
    logs = args.logs or tempfile.mkdtemp(prefix="tw-round-")
    os.makedirs(logs, exist_ok=True)
    scale = LOADED if args.load else 1.0
    # SIGTERM ends the pass as Ctrl-C does, through the finally below.
    def interrupted(*_):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, interrupted)
    burners = None
    rows = []
    began = time.time()
    try:
        if args.load:
            burners = Burners(args.load)
            # The one-minute load average follows the burners over a minute
            # or two: the pass starts once it is within a tenth of N (two
            # minutes at most), so the first benchmarks run at the load asked.
            waited = time.time()
            while load1() < 0.9 * args.load and time.time() - waited < 120:
                time.sleep(2)
            print(f"[round] load {load1():.2f} after {time.time() - waited:.0f} s of burners", flush=True)
        for n in names:
            print(f"[round] {n} (load {load1():.2f}) ...", flush=True)
            t0 = time.time()
            got, status, l0, l1 = STEPS[n](args, scale, logs)
            for r in got:
                r.load = f"{l0:.1f} → {l1:.1f}"
                if status != 0:
                    r.note = f"(exit {status})"
            rows.extend(got)
            print(f"[round] {n} done in {time.time() - t0:.0f} s", flush=True)
    except KeyboardInterrupt:
        print("[round] stopped: the table holds the benchmarks that finished", file=sys.stderr)
    finally:
        if burners:
            burners.stop()
    with open("/proc/loadavg") as f:
        end_load = " ".join(f.read().split()[:3])
    header = (f"Pass of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(began))}, {os.cpu_count()} cores, "
              f"{args.load} busy-loop processes beside it; limits ×{scale:g}; "
              f"{(time.time() - began) / 60:.1f} min; load average at the end {end_load}")
    print_table(rows, header)
    print(f"\n[round] logs in {logs}")
    return 0 if rows and all(r.met for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
