#!/usr/bin/env python3
"""The window idle in the tray, measured against the site simulator.

idle_figures.py QARVELO [SECONDS]   (needs a display: run it under xvfb-run)

Starts qarvelo --tray on a data folder with a keyword collected and scheduled (nothing due),
waits until its start has settled, then over SECONDS (default 60) reads, for the program's
own process and for all of its processes together (the embedded browser's included), the
CPU time from /proc/PID/stat and the threads' voluntary context switches from
/proc/PID/task/*/status. Prints "name: value unit" lines:
  idle/cpu_percent_window      % of one core, the program's own process
  idle/cpu_percent_all         % of one core, with the browser's processes
  idle/wakeups_per_s_window    voluntary context switches a second, the program's process
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from walls_figures import Sim  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(p))
        except OSError:
            pass
    return out


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += children(p)
    return pids


def cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def switches(pid):
    total = 0
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
    except OSError:
        pass
    return total


def main():
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    cli = os.path.join(os.path.dirname(program), "qarvelo-cli")
    sim = Sim([])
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
        proc = subprocess.Popen([program, "--tray"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(20)  # the start, the home page and the first check settle
        pids = tree(proc.pid)
        t0, c0, s0 = time.monotonic(), {p: cpu_ticks(p) for p in pids}, switches(proc.pid)
        time.sleep(seconds)
        t1, c1, s1 = time.monotonic(), {p: cpu_ticks(p) for p in pids}, switches(proc.pid)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        span = t1 - t0
        own = (c1[proc.pid] - c0[proc.pid]) / TICKS
        every = sum(c1[p] - c0[p] for p in pids) / TICKS
        print("idle/cpu_percent_window: %.3f %%" % (100 * own / span))
        print("idle/cpu_percent_all: %.3f %%" % (100 * every / span))
        print("idle/wakeups_per_s_window: %.1f /s" % ((s1 - s0) / span))
    sim.stop()


if __name__ == "__main__":
    main()
