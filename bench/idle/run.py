#!/usr/bin/env python3
"""Wake-ups of both apps left alone, beside the limits they must keep.

Three cases, each a fresh start on a throw-away home:
  shown      Tarnwick with its first screen (the Overview) on screen;
  minimised  Tarnwick with its window minimised, no scan running;
  menubar    TarnwickMenubar with its panel closed.
(Closing the window ends Tarnwick by default, so there is no closed case.)
For each: after the app has settled, the wake-ups of every thread over the
measured span (voluntary + involuntary context switches from
/proc/PID/task/*/status; the involuntary ones are preemptions, which grow with
the machine's load), their sum a second, and the share of a core used (user +
system time from /proc/PID/stat).

Usage: bench/idle/run.py [--build DIR] [--baseline OLD_BUILD_DIR]
                         [--seconds 30] [--settle 35] [--case NAME ...]

Builds nothing: it runs DIR/bin/Tarnwick and DIR/bin/TarnwickMenubar. The
apps run on a virtual X display of their own (Xvfb, no window manager or
compositor) under a private session bus. Minimising is done as a window
manager does it: WM_STATE becomes Iconic and the window is unmapped.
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

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Limits a second (wake-ups of all threads together).
LIMITS = {"shown": 20.0, "minimised": 0.0, "menubar": 0.0}
DESCRIPTIONS = {
    "shown": "Tarnwick, Overview shown",
    "minimised": "Tarnwick, window minimised",
    "menubar": "TarnwickMenubar, panel closed",
}


def reexec_under_bus():
    if os.environ.get("TW_IDLE_BENCH_BUS"):
        return
    env = dict(os.environ, TW_IDLE_BENCH_BUS="1")
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv, env)


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24",
                                      "-nolisten", "tcp"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise SystemExit("[idle] Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class X11:
    """Just enough of libX11 to find a process's window and minimise it."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"[idle] cannot open display {display}")

    def minimise(self, window):
        x = self.x
        wm_state = x.XInternAtom(self.dpy, b"WM_STATE", 0)
        data = (ctypes.c_long * 2)(3, 0)  # IconicState, no icon window
        x.XChangeProperty(self.dpy, window, wm_state, wm_state, 32, 0, data, 2)
        x.XUnmapWindow(self.dpy, window)
        x.XFlush(self.dpy)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def viewable_windows(display, pid):
    """Top-level windows of `pid` that are on screen, largest first."""
    env = dict(os.environ, DISPLAY=display)
    try:
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    except FileNotFoundError:
        raise SystemExit("[idle] needs xwininfo (x11-utils)")
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        prop = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], env=env, capture_output=True, text=True).stdout
        m = re.search(r"= (\d+)", prop)
        if not m or int(m.group(1)) != pid:
            continue
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        w = int(re.search(r"Width: (\d+)", info).group(1))
        h = int(re.search(r"Height: (\d+)", info).group(1))
        found.append((w * h, int(wid, 16)))
    return [wid for _, wid in sorted(found, reverse=True)]


class Home:
    """A home of its own for every start, with the few folders a desktop has."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tw-bench-idle-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        for d in ("Desktop", "Documents", "Downloads", "Pictures", ".cache", ".config", ".local/share"):
            os.makedirs(os.path.join(self.home, d))
        with open(os.path.join(self.home, "Downloads", "Übersicht.txt"), "w") as f:
            f.write("sample\n")
        os.makedirs(self.runtime, mode=0o700)

    def env(self, display):
        env = dict(os.environ)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "QT_LOGGING_RULES", "TW_SYSTEM_ROOT",
                    "WAYLAND_DISPLAY"):
            env.pop(key, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def thread_counts(pid):
    """{tid: (name, voluntary, involuntary context switches)} of every thread of `pid`."""
    counts = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return counts
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                comm = f.read().strip()
            voluntary = involuntary = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        voluntary = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        involuntary = int(line.split()[1])
            counts[int(tid)] = (comm, voluntary, involuntary)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return counts


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def stop(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


class Result:
    def __init__(self, voluntary, involuntary, cpu, threads, note=""):
        self.voluntary = voluntary
        self.involuntary = involuntary
        self.total = None if voluntary is None else voluntary + involuntary
        self.cpu = cpu
        self.threads = threads  # [(name/tid, voluntary a second, involuntary a second)], busiest first
        self.note = note


def run_case(build, case, display, args):
    program = os.path.join(build, "bin", "TarnwickMenubar" if case == "menubar" else "Tarnwick")
    if not os.access(program, os.X_OK):
        raise SystemExit(f"[idle] no {program}: build it first")
    home = Home()
    log = open(os.path.join(home.root, "log"), "w+")
    proc = subprocess.Popen([program], env=home.env(display), stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        note = ""
        if case != "menubar":
            deadline = time.time() + 60
            windows = []
            while time.time() < deadline and not windows and proc.poll() is None:
                time.sleep(0.5)
                windows = viewable_windows(display, proc.pid)
            if not windows:
                return Result(None, None, None, [], "no window came up")
        time.sleep(args.settle)
        if case == "minimised":
            x = X11(display)
            for window in viewable_windows(display, proc.pid):
                x.minimise(window)
            x.close()
            time.sleep(3)
        if proc.poll() is not None:
            log.seek(0)
            return Result(None, None, None, [], "ended early: " + log.read()[-300:])
        before = thread_counts(proc.pid)
        ticks0 = cpu_ticks(proc.pid)
        t0 = time.monotonic()
        # Looked at every quarter second, so a thread that ends in the span
        # still counts up to its last look.
        last = dict(before)
        while time.monotonic() - t0 < args.seconds:
            time.sleep(0.25)
            last.update(thread_counts(proc.pid))
        ticks1 = cpu_ticks(proc.pid)
        elapsed = time.monotonic() - t0
        per = []
        for tid, (comm, v, n) in last.items():
            _, v0, n0 = before.get(tid, (comm, 0, 0))
            if v - v0 or n - n0:
                per.append((f"{comm}/{tid}", (v - v0) / elapsed, (n - n0) / elapsed))
        per.sort(key=lambda t: -(t[1] + t[2]))
        cpu = (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / elapsed * 100
        return Result(sum(t[1] for t in per), sum(t[2] for t in per), cpu, per, note)
    finally:
        stop(proc)
        log.close()
        home.remove()


def figure(value, fmt):
    return "-" if value is None else fmt.format(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--baseline", help="an earlier build folder whose apps run beside")
    parser.add_argument("--seconds", type=float, default=30.0)
    # Past the 30 s after which the start-up's pool threads end on their own.
    parser.add_argument("--settle", type=float, default=35.0)
    parser.add_argument("--case", action="append", choices=list(LIMITS), help="only these cases")
    parser.add_argument("--threads", type=int, default=8, help="busiest threads listed per case")
    args = parser.parse_args()
    reexec_under_bus()
    builds = [("this build", os.path.realpath(args.build))]
    if args.baseline:
        builds.append(("baseline", os.path.realpath(args.baseline)))
    xvfb = Xvfb()
    try:
        print(f"[idle] {args.seconds:.0f} s per case after {args.settle:.0f} s to settle; display {xvfb.display}")
        for case in args.case or list(LIMITS):
            results = []
            for label, build in builds:
                before = load()
                r = run_case(build, case, xvfb.display, args)
                results.append((label, build, r, before, load()))
            limit = LIMITS[case]
            print(f"\n== {DESCRIPTIONS[case]} (limit {limit:g} wake-ups/s)")
            for label, build, r, before, after in results:
                verdict = "" if r.total is None else ("  ok" if r.total <= limit + 1e-9 else "  OVER")
                print(f"  {label:10} {figure(r.total, '{:7.2f}')} wake-ups/s (limit {limit:g}){verdict}; "
                      f"{figure(r.voluntary, '{:.2f}')} asked for, {figure(r.involuntary, '{:.2f}')} preempted; "
                      f"{figure(r.cpu, '{:.2f}')} % of a core   [{build}; load {before} -> {after}]")
                if r.note:
                    print(f"             note: {r.note}")
                # One line for scripts (bench/round.py); "-" where nothing was measured.
                print(f"SUMMARY idle build={'this' if label == 'this build' else 'baseline'} case={case} "
                      f"wakeups_per_s={figure(r.total, '{:.2f}')} asked_per_s={figure(r.voluntary, '{:.2f}')} "
                      f"cpu_pct={figure(r.cpu, '{:.2f}')} seconds={args.seconds:g} load_before={before.split()[0]} "
                      f"load_after={after.split()[0]}")
                for name, v, n in r.threads[:args.threads]:
                    print(f"             {v + n:7.2f}/s  ({v:.2f} + {n:.2f})  {name}")
                if len(r.threads) > args.threads:
                    rest = sum(v + n for _, v, n in r.threads[args.threads:])
                    print(f"             {rest:7.2f}/s  {len(r.threads) - args.threads} more thread(s)")
    finally:
        xvfb.stop()


if __name__ == "__main__":
    main()
