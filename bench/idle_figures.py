#!/usr/bin/env python3
"""The window idle in the tray, measured against the site simulator.

idle_figures.py QARVELO [SECONDS] [--settle S] [--top N]   (needs a display: run it under
xvfb-run; with trayer on the PATH the window really goes to a system tray, otherwise it
starts minimised, as on a desktop without one)

Starts qarvelo --tray on a data folder with a keyword collected and scheduled (nothing due),
lets its start settle (S seconds after the home page was asked for; the default 40 is longer
than the 30 s an unused hidden browser is kept), then over
SECONDS (default 60) reads, for the program's own process and for all of its processes
together (the embedded browser's included), the CPU time from /proc/PID/stat and every
thread's voluntary and involuntary context switches from /proc/PID/task/*/status. Prints
"name: value unit" lines:
  idle/cpu_percent_window      % of one core, the program's own process
  idle/cpu_percent_all         % of one core, with the browser's processes
  idle/wakeups_per_s_window    context switches a second, the program's process
  idle/wakeups_per_s_all       context switches a second, all its processes
  idle/threads/PROCESS/THREAD  context switches a second of the threads that woke most
                               (threads of one name added up; PROCESS is qarvelo or the
                               browser helper's type)
Extra environment (QTWEBENGINE_CHROMIUM_FLAGS, ...) passes through to the program.
"""
import argparse
import collections
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from walls_figures import Sim  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def stat_fields(path):
    s = read(path)
    return s.rsplit(")", 1)[1].split() if s else None


def tree(pid):
    """pid and its descendants."""
    parent = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            f = stat_fields("/proc/%s/stat" % p)
            if f:
                parent[int(p)] = int(f[1])
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += [c for c, pp in parent.items() if pp == p]
    return pids


def role(pid, root):
    if pid == root:
        return "qarvelo"
    cmd = (read("/proc/%d/cmdline" % pid) or "").split("\0")
    for a in cmd:
        if a.startswith("--type="):
            return a[len("--type="):]
    return os.path.basename(cmd[0]) if cmd and cmd[0] else "?"


def cpu_ticks(pid):
    f = stat_fields("/proc/%d/stat" % pid)
    return int(f[11]) + int(f[12]) if f else 0


def thread_switches(pid):
    """{tid: (name, switches)} of a process's threads."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for t in tids:
        s = read("/proc/%d/task/%s/status" % (pid, t))
        if not s:
            continue
        name, n = "?", 0
        for line in s.splitlines():
            if line.startswith("Name:"):
                name = line.split(None, 1)[1].strip() if len(line.split()) > 1 else "?"
            elif line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                n += int(line.split()[1])
        out[t] = (name, n)
    return out


def sample(pids):
    return {p: (cpu_ticks(p), thread_switches(p)) for p in pids}


def wait_for(cond, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.2)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("seconds", nargs="?", type=float, default=60.0)
    ap.add_argument("--settle", type=float, default=40.0)
    ap.add_argument("--top", type=int, default=8)
    args = ap.parse_args()
    cli = os.path.join(os.path.dirname(args.program), "qarvelo-cli")
    sim = Sim([])
    tray = None
    if shutil.which("trayer"):
        tray = subprocess.Popen(["trayer", "--edge", "top", "--expand", "false"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as app_dir:
        env = dict(os.environ)
        env.update(QARVELO_APP_DIR=app_dir, QARVELO_PACE_PERCENT="0",
                   QTWEBENGINE_DISABLE_SANDBOX="1",
                   QARVELO_SEARCH_BASE="http://127.0.0.1:%d" % sim.port,
                   QARVELO_LOGIN_BASE="http://127.0.0.1:%d" % sim.port,
                   QARVELO_HOME_BASE="http://127.0.0.1:%d" % sim.port,
                   XDG_CONFIG_HOME=os.path.join(app_dir, "config"))
        subprocess.run([cli, "collect", "demo shop", "--quiet"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([cli, "schedule", "demo shop", "--every", "24h"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        asked = len(sim.requests())
        err = open(os.path.join(app_dir, "stderr.txt"), "w+")
        proc = subprocess.Popen([args.program, "--tray"], env=env, stdout=subprocess.DEVNULL,
                                stderr=err)
        # The start is over once the home page was asked for; then its load settles.
        home = wait_for(lambda: any(r.get("path") == "/" for r in sim.requests()[asked:]), 60)
        time.sleep(args.settle)
        pids = tree(proc.pid)
        roles = {p: role(p, proc.pid) for p in pids}
        t0, s0 = time.monotonic(), sample(pids)
        time.sleep(args.seconds)
        t1, s1 = time.monotonic(), sample(pids)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        if tray:
            tray.terminate()
            tray.wait()
        err.seek(0)
        minimised = "no system tray" in err.read()
        span = t1 - t0
        own = (s1[proc.pid][0] - s0[proc.pid][0]) / TICKS
        every = sum(s1[p][0] - s0[p][0] for p in pids) / TICKS
        per = collections.Counter()
        for p in pids:
            before = s0[p][1]
            for tid, (name, n) in s1[p][1].items():
                per[(roles[p], name)] += n - before.get(tid, (name, 0))[1]
        own_sw = sum(n for (r, _), n in per.items() if r == "qarvelo")
        print("idle: %s, %d processes, home page %s" %
              ("minimised (no system tray)" if minimised else "in the tray", len(pids),
               "asked" if home else "never asked"), file=sys.stderr)
        print("idle/cpu_percent_window: %.3f %%" % (100 * own / span))
        print("idle/cpu_percent_all: %.3f %%" % (100 * every / span))
        print("idle/wakeups_per_s_window: %.1f /s" % (own_sw / span))
        print("idle/wakeups_per_s_all: %.1f /s" % (sum(per.values()) / span))
        for (r, name), n in per.most_common(args.top):
            if n / span >= 0.05:
                print("idle/threads/%s/%s: %.1f /s" % (r, name.replace(" ", "_"), n / span))
    sim.stop()


if __name__ == "__main__":
    main()
