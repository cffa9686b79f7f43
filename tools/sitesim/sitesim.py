#!/usr/bin/env python3
"""Local stand-in for the shop site and the update service (tests and demo).

Serves on 127.0.0.1. Every request is logged as one JSON line (time, method, path,
query, headers). Pages come from the modules site_*.py beside this file: each one has
a function register(sim) that adds routes with sim.route(method, path, handler).

A handler gets (req, sim) where req is the BaseHTTPRequestHandler (req.path_only,
req.query: dict of lists, req.body: bytes) and returns a Response.

Start: sitesim.py [--port N] [--log FILE] [--parent-pid PID]
It prints "LISTENING <port>" on standard output once it accepts connections, and ends
by itself when the parent process is gone.
"""
import argparse
import glob
import importlib.util
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer



def flag(name, default):
    """A module's own command-line flag (--name VALUE or --name=VALUE), else default: the
    core parses only its own flags and leaves the rest to the modules."""
    argv = sys.argv
    for i, a in enumerate(argv):
        if a == name and i + 1 < len(argv):
            return argv[i + 1]
        if a.startswith(name + "="):
            return a[len(name) + 1:]
    return default

class Response:
    def __init__(self, status=200, body=b"", content_type="text/html; charset=utf-8",
                 headers=None, delay=0.0):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers or [])  # list of (name, value)
        self.delay = delay                  # seconds to wait before answering


class Sim:
    def __init__(self, log_path):
        self.routes = {}          # (method, path) -> handler
        self.prefix_routes = []   # (method, prefix, handler)
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.state = {}           # shared state for modules (misbehaviour switches...)
        self.port = 0

    def route(self, method, path, handler):
        self.routes[(method, path)] = handler

    def route_prefix(self, method, prefix, handler):
        self.prefix_routes.append((method, prefix, handler))

    def find(self, method, path):
        h = self.routes.get((method, path))
        if h:
            return h
        best = None
        for m, prefix, handler in self.prefix_routes:
            if m == method and path.startswith(prefix):
                if best is None or len(prefix) > len(best[0]):
                    best = (prefix, handler)
        return best[1] if best else None

    def log(self, entry):
        if not self.log_path:
            return
        line = json.dumps(entry, ensure_ascii=False)
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")


def make_handler(sim):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def _serve(self, method):
            parsed = urllib.parse.urlsplit(self.path)
            self.path_only = parsed.path
            self.raw_query = parsed.query
            self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
            length = int(self.headers.get("Content-Length") or 0)
            self.body = self.rfile.read(length) if length else b""
            sim.log({
                "time": time.time(),
                "method": method,
                "path": self.path_only,
                "query": self.raw_query,
                "headers": {k: v for k, v in self.headers.items()},
                "body": self.body.decode("utf-8", "replace"),
            })
            handler = sim.find(method, self.path_only)
            if handler is None:
                resp = Response(404, "not found", "text/plain; charset=utf-8")
            else:
                try:
                    resp = handler(self, sim)
                except Exception as e:  # a broken handler must not kill the server
                    resp = Response(500, "handler error: %r" % e, "text/plain; charset=utf-8")
            if resp is None:  # the handler chose to drop the connection
                self.close_connection = True
                return
            if resp.delay:
                time.sleep(resp.delay)
            try:
                self.send_response(resp.status)
                self.send_header("Content-Type", resp.content_type)
                self.send_header("Content-Length", str(len(resp.body)))
                for name, value in resp.headers:
                    self.send_header(name, value)
                self.end_headers()
                if method != "HEAD":
                    self.wfile.write(resp.body)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        def do_GET(self):
            self._serve("GET")

        def do_POST(self):
            self._serve("POST")

        def do_HEAD(self):
            self._serve("HEAD")

    return Handler


def load_modules(sim):
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "site_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        mod.register(sim)


def watch_parent(pid, server):
    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except OSError:
            server.shutdown()
            return


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log", default="")
    ap.add_argument("--parent-pid", type=int, default=0)
    args, _unknown = ap.parse_known_args()  # modules may read their own flags from sys.argv

    sim = Sim(args.log)
    load_modules(sim)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(sim))
    server.daemon_threads = True
    sim.port = server.server_address[1]
    if args.parent_pid:
        threading.Thread(target=watch_parent, args=(args.parent_pid, server), daemon=True).start()
    print("LISTENING %d" % sim.port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
