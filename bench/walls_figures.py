#!/usr/bin/env python3
"""Figures of qarvelo-cli at the site's walls, measured against the site simulator.

walls_figures.py QARVELO_CLI   (needs a display: run it under xvfb-run)

Prints "name: value unit" lines:
  walls/verify_once_stored        shops stored of the shops served when page 1 answers a
                                  verification page once (a display is there)
  walls/standing_wall_requests    result-page requests sent into a slider wall that stands
                                  from page 2 (one keyword, pace 0, no display, at most 30 s)
  walls/resume_rating_requests    rating requests of a run that resumes a keyword at page 2
                                  after all its shops were stored (logged in, pace 0)
"""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "..", "tools", "sitesim", "sitesim.py")
KEY = "demo shop"  # 45 shops on three pages


class Sim:
    def __init__(self, flags):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "requests.log")
        self.proc = subprocess.Popen(
            [sys.executable, SIM, "--log", self.log, "--parent-pid", str(os.getpid())] + flags,
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line.split()[1])

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(l) for l in f if l.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.dir.cleanup()


def env_for(sim, app_dir, kit, display):
    env = dict(os.environ)
    env["QARVELO_APP_DIR"] = app_dir
    env["QARVELO_PACE_PERCENT"] = "0"
    env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    if kit:
        for var, name in (("SEARCH", "s"), ("LOGIN", "login"), ("HOME", "www")):
            env["QARVELO_%s_BASE" % var] = "http://%s.kit.localhost:%d" % (name, sim.port)
    else:
        env["QARVELO_SEARCH_BASE"] = env["QARVELO_LOGIN_BASE"] = "http://127.0.0.1:%d" % sim.port
        env["QARVELO_HOME_BASE"] = "http://localhost:%d" % sim.port
    if display:
        env.pop("QT_QPA_PLATFORM", None)
    else:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def run(cli, args, env, limit=180):
    p = subprocess.Popen([cli] + args, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    try:
        _, err = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        p.send_signal(signal.SIGTERM)  # a clean stop keeps the database whole
        _, err = p.communicate()
    return p.returncode, err


def stored(app_dir):
    db = sqlite3.connect(os.path.join(app_dir, "Data", "Data.dll"))
    try:
        return db.execute("select count(*) from tbl_infos").fetchone()[0]
    finally:
        db.close()


def search_offsets(sim):
    out = []
    for r in sim.requests():
        if r["path"] == "/search":
            q = urllib.parse.parse_qs(r["query"])
            out.append(int(q.get("s", ["0"])[0]))
    return out


def rate_requests(sim):
    return sum(1 for r in sim.requests() if r["path"].startswith("/rate/"))


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as app:
        sim = Sim(["--verify-once", "1"])
        try:
            run(cli, ["collect", KEY], env_for(sim, app, True, True))
            print("walls/verify_once_stored: %.1f %%" % (100.0 * stored(app) / 45))
        finally:
            sim.stop()

    with tempfile.TemporaryDirectory() as app:
        sim = Sim(["--slider-from", "2"])
        try:
            run(cli, ["collect", KEY], env_for(sim, app, True, False), limit=30)
            into = sum(1 for s in search_offsets(sim) if s >= 20)
            print("walls/standing_wall_requests: %d requests" % into)
        finally:
            sim.stop()

    with tempfile.TemporaryDirectory() as app:
        sim = Sim(["--auto-login", "tester"])
        try:
            env = env_for(sim, app, False, True)
            run(cli, ["login"], env)
            run(cli, ["collect", KEY, "--reviews"], env)
            db = sqlite3.connect(os.path.join(app, "Data", "Data.dll"))
            db.execute("update tbl_keys set SearchPage = 2")
            db.commit()
            db.close()
            before = rate_requests(sim)
            run(cli, ["collect", KEY], env)
            print("walls/resume_rating_requests: %d requests" % (rate_requests(sim) - before))
        finally:
            sim.stop()


if __name__ == "__main__":
    main()
