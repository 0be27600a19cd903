#!/usr/bin/env python3
"""Start-up figures of both apps, beside their references.

The main app's first frame against an empty QMainWindow of the same size
started the same way (bench_empty_window), their ratio, the processor time
each GUI thread used by then (less moved by the machine's load than the
wall time; a build whose probe does not tell it shows none), and the time each
app takes to own its name on the session bus, as the bus daemon reports it,
beside a bare QApplication that takes a name as soon as it can.

Usage: bench/startup/run.py [--build DIR] [--baseline OLD_BUILD] [--runs N]
                            [--xvfb] [--count]

--count also counts the instructions each program runs from exec to its
first frame (valgrind's callgrind, all threads, the process ended at that
frame by TW_FIRST_FRAME_EXIT): a figure the machine's load does not enter.

Runs under a private session bus of its own and a
throw-away home. With --xvfb the windows go to an X server of their own
without a compositor; otherwise to $DISPLAY when set, else offscreen.
"""
import argparse
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAIN_NAME = "com.quelvo.Tarnwick"
MENUBAR_NAME = "com.quelvo.Tarnwick.Menubar"


class SessionBus:
    """A session bus of the benchmark's own, so no running copy interferes."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Xvfb:
    def __init__(self):
        self.proc = None
        self.display = None

    def start(self):
        for n in range(90, 120):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                self.display = f":{n}"
                break
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"):
            time.sleep(0.02)
        return self.display

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


class Home:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tw-bench-start-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)

    def env(self, display):
        env = dict(os.environ)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "QT_LOGGING_RULES"):
            env.pop(key, None)
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime)
        if display:
            env["DISPLAY"] = display
            env["QT_QPA_PLATFORM"] = "xcb"
        elif not env.get("DISPLAY"):
            env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class BusWatch:
    """Times when names are taken on the session bus, as the bus daemon says."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--session", "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # Read on a thread: select() on the pipe misses lines already held
        # in the reader's buffer.
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        # dbus-monitor prints its own name's arrival first: it is listening then.
        deadline = time.time() + 5
        while time.time() < deadline:
            line = self._next(deadline)
            if line is None or "NameAcquired" in line:
                break

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _next(self, deadline):
        try:
            return self.lines.get(timeout=max(0.0, deadline - time.time()))
        except queue.Empty:
            return None

    def wait_for(self, name, timeout=20):
        """Seconds since the epoch when `name` got an owner, or None."""
        stamp = None
        deadline = time.time() + timeout
        while True:
            line = self._next(deadline)
            if line is None:
                return None
            if line.startswith("signal time="):
                stamp = float(line.split()[1].split("=")[1])
            elif line.strip() == f'string "{name}"':
                # The next two string arguments are the old and new owners.
                old = (self._next(deadline) or "").strip()
                new = (self._next(deadline) or "").strip()
                if old == 'string ""' and new not in ('string ""', ""):
                    return stamp

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def first_frame(program, args, env, frame_file, timeout=30):
    """(seconds to first frame, width, height, seconds of the GUI thread's
    processor time by then, or None from a build whose probe does not tell)
    of one start."""
    if os.path.exists(frame_file):
        os.unlink(frame_file)
    env = dict(env, TW_FIRST_FRAME_FILE=frame_file)
    t0 = time.time_ns()
    proc = subprocess.Popen([program] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(frame_file):
                with open(frame_file) as f:
                    text = f.read()
                parts = text.split()
                if text.endswith("\n") and len(parts) in (3, 4):
                    cpu = int(parts[3]) / 1e9 if len(parts) == 4 else None
                    return (int(parts[0]) - t0) / 1e9, int(parts[1]), int(parts[2]), cpu
            time.sleep(0.002)
        return None
    finally:
        stop(proc)


def instructions(program, args, env, workdir, timeout=600):
    """Instructions from exec to the first frame under callgrind, or None."""
    frame_file = os.path.join(workdir, "frame-counted")
    if os.path.exists(frame_file):
        os.unlink(frame_file)
    env = dict(env, TW_FIRST_FRAME_FILE=frame_file, TW_FIRST_FRAME_EXIT="1")
    out = os.path.join(workdir, "callgrind.out")
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program] + args, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=timeout)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if not os.path.exists(frame_file) or not found:
        return None
    return int(found.group(1))


def bus_name_time(program, name, env, args=(), timeout=30):
    """Seconds from the start of `program` until it owns `name`, or None."""
    watch = BusWatch()
    t0 = time.time()
    proc = subprocess.Popen([program] + list(args), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        stamp = watch.wait_for(name, timeout)
        return None if stamp is None else stamp - t0
    finally:
        stop(proc)
        watch.stop()


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def measure(build, build_label, args, display, empty):
    """`empty` is the reference program, the same one for every build measured."""
    binary = os.path.join(build, "bin")
    main_app = os.path.join(binary, "Tarnwick")
    menubar_app = os.path.join(binary, "TarnwickMenubar")
    print(f"== {build_label}: {build} (load {load()})")
    home = Home()
    try:
        env = home.env(display)
        frame_file = os.path.join(home.root, "frame")
        # Starts that are not counted: the caches and the home's first files.
        first_frame(main_app, [], env, frame_file)
        first_frame(empty, [], env, frame_file)
        app_times, empty_times, app_cpu, empty_cpu = [], [], [], []
        size = (1000, 680)
        for _ in range(args.runs):
            got = first_frame(main_app, [], env, frame_file)
            if got:
                app_times.append(got[0])
                size = got[1:3]
                if got[3] is not None:
                    app_cpu.append(got[3])
            got = first_frame(empty, [str(size[0]), str(size[1])], env, frame_file)
            if got:
                empty_times.append(got[0])
                if got[3] is not None:
                    empty_cpu.append(got[3])
        summary = {}
        if app_times and empty_times:
            a, e = statistics.median(app_times), statistics.median(empty_times)
            summary.update(first_frame_ms=f"{a * 1000:.0f}", empty_window_ms=f"{e * 1000:.0f}", ratio=f"{a / e:.2f}")
            print(f"first frame: Tarnwick {a * 1000:.0f} ms (runs {', '.join(f'{t * 1000:.0f}' for t in app_times)}), "
                  f"empty window {size[0]}x{size[1]} {e * 1000:.0f} ms (runs {', '.join(f'{t * 1000:.0f}' for t in empty_times)}): "
                  f"{a / e:.2f}x (limit 2x)")
        else:
            print("first frame: not seen")
        if app_cpu and empty_cpu:
            a, e = statistics.median(app_cpu), statistics.median(empty_cpu)
            summary.update(gui_cpu_ms=f"{a * 1000:.0f}", empty_gui_cpu_ms=f"{e * 1000:.0f}")
            print(f"GUI thread's processor time to the first frame: Tarnwick {a * 1000:.0f} ms "
                  f"(runs {', '.join(f'{t * 1000:.0f}' for t in app_cpu)}), empty window {e * 1000:.0f} ms "
                  f"(runs {', '.join(f'{t * 1000:.0f}' for t in empty_cpu)}): {a / e:.2f}x")
        if args.count:
            if shutil.which("valgrind"):
                counted = instructions(main_app, [], env, home.root)
                counted_empty = instructions(empty, [str(size[0]), str(size[1])], env, home.root)
                if counted and counted_empty:
                    summary.update(ir_main_app_m=f"{counted / 1e6:.1f}", ir_empty_window_m=f"{counted_empty / 1e6:.1f}")
                    print(f"instructions to the first frame: Tarnwick {counted / 1e6:.1f} M, "
                          f"empty window {counted_empty / 1e6:.1f} M: {counted / counted_empty:.2f}x")
                else:
                    print("instructions to the first frame: not counted (no frame under callgrind)")
            else:
                print("instructions to the first frame: not counted (no valgrind)")
        # Interleaved, so a change of the machine's load falls on all three.
        reference = "com.quelvo.Tarnwick.BenchReference"
        starts = ((main_app, [], MAIN_NAME, "Tarnwick"), (menubar_app, [], MENUBAR_NAME, "TarnwickMenubar"),
                  (empty, ["--bus", reference], reference, "bare QApplication"))
        times = {label: [] for *_, label in starts}
        for _ in range(args.runs):
            for program, program_args, name, label in starts:
                t = bus_name_time(program, name, env, program_args)
                if t is not None:
                    times[label].append(t)
        keys = {"Tarnwick": "bus_main_ms", "TarnwickMenubar": "bus_menubar_ms", "bare QApplication": "bus_bare_ms"}
        for *_, label in starts:
            got = times[label]
            if got:
                summary[keys[label]] = f"{statistics.median(got) * 1000:.0f}"
            limit = " (limit 200 ms)" if label == "TarnwickMenubar" else ""
            if got:
                print(f"bus name, {label}: {statistics.median(got) * 1000:.0f} ms "
                      f"(runs {', '.join(f'{t * 1000:.0f}' for t in got)}){limit}")
            else:
                print(f"bus name, {label}: not seen")
        # One line for scripts (bench/round.py): figures not seen are left out.
        print(f"SUMMARY startup build={'baseline' if build_label == 'baseline' else 'this'} load={load()} "
              + " ".join(f"{k}={v}" for k, v in summary.items()))
    finally:
        home.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--xvfb", action="store_true")
    parser.add_argument("--count", action="store_true")
    args = parser.parse_args()
    bus = SessionBus()
    xvfb = Xvfb() if args.xvfb else None
    display = xvfb.start() if xvfb else None
    try:
        build = os.path.realpath(args.build)
        empty = os.path.join(build, "bench", "startup", "bench_empty_window")
        measure(build, "this build", args, display, empty)
        if args.baseline:
            measure(os.path.realpath(args.baseline), "baseline", args, display, empty)
    finally:
        if xvfb:
            xvfb.stop()
        bus.stop()


if __name__ == "__main__":
    main()
