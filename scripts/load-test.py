#!/usr/bin/env python3
"""Bounded load runs on `vorn server` (in-memory output) on 127.0.0.1, each
a few seconds:

  wrk         wrk on a page; requests per second and error counts;
  slowloris   300 sockets that dribble their headers while ordinary
              requests are timed: each must be answered, within a bound;
  livereload  256 open live-reload sockets while ordinary requests are
              timed: each must be answered, within a bound;
  slowreader  a large file read slowly to the end while 40 clients ask for
              it and never read: every byte arrives, the server's memory
              stays bounded.

Prints the figures of each and fails when any case fails."""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vornsite  # noqa: E402
import wsclient  # noqa: E402

MB = 1024 * 1024


def rss_mb(pid):
    """The process's resident memory in MB (Linux), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def timed_get(port, path, timeout=10.0):
    """(status, seconds) of one plain request; status 0 when it failed."""
    start = time.time()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.settimeout(timeout)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                   % path).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        m = re.match(rb"HTTP/1\.1 (\d+)", data)
        return (int(m.group(1)) if m else 0), time.time() - start
    except OSError:
        return 0, time.time() - start


def probe_while(port, seconds, bound):
    """Ordinary requests, one every 0.2 s for `seconds`: (ok, figures)."""
    results = []
    end = time.time() + seconds
    while time.time() < end:
        results.append(timed_get(port, "/post/first/"))
        time.sleep(0.2)
    failed = [r for r in results if r[0] != 200]
    worst = max(t for _, t in results) if results else 0.0
    ok = results and not failed and worst <= bound
    return ok, "%d requests, %d failed, slowest %.3f s (bound %.1f s)" % (
        len(results), len(failed), worst, bound)


def case_wrk(opts, server):
    if not shutil.which("wrk"):
        print("wrk is not installed (scripts/install-deps installs it); skipped")
        return True
    url = "http://127.0.0.1:%d/post/first/" % server.port
    out = subprocess.run(
        ["wrk", "-t%d" % opts.threads, "-c%d" % opts.connections,
         "-d%ds" % opts.seconds, "--timeout", "5s", url],
        capture_output=True, text=True, timeout=opts.seconds + 30).stdout
    print(out)
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    print("requests per second: %s" % (rps.group(1) if rps else "?"))
    print("socket errors: %s" % (errors.group(1) if errors else "none"))
    print("non-2xx responses: %s" % (non2xx.group(1) if non2xx else "0"))
    return bool(rps and not errors and not non2xx)


def case_slowloris(opts, server):
    socks = []
    stop = threading.Event()

    def dribble():
        while not stop.is_set():
            for s in list(socks):
                try:
                    s.send(b"X-Slow: 1\r\n")
                except OSError:
                    socks.remove(s)
            stop.wait(1.0)

    for _ in range(300):
        try:
            s = socket.create_connection(("127.0.0.1", server.port), timeout=5)
            s.send(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            socks.append(s)
        except OSError:
            pass
    opened = len(socks)
    t = threading.Thread(target=dribble, daemon=True)
    t.start()
    ok, figures = probe_while(server.port, opts.seconds, 2.0)
    still = len(socks)
    stop.set()
    t.join()
    for s in socks:
        s.close()
    print("slowloris: %d sockets opened, %d still open after %d s; %s"
          % (opened, still, opts.seconds, figures))
    return ok


def case_livereload(opts, server):
    sockets = []
    for _ in range(256):
        try:
            sockets.append(wsclient.WebSocket(
                "ws://127.0.0.1:%d/livereload" % server.port, timeout=5))
        except (OSError, wsclient.Closed, ValueError):
            break
    refused = ""
    try:
        extra = wsclient.WebSocket("ws://127.0.0.1:%d/livereload" % server.port, timeout=5)
        sockets.append(extra)
        refused = "a 257th was accepted"
    except Exception as e:  # the server's refusal, whatever form the client gives it
        refused = "a 257th was refused (%s)" % str(e).strip()[:60]
    ok, figures = probe_while(server.port, opts.seconds, 1.0)
    for s in sockets:
        try:
            s.sock.close()
        except OSError:
            pass
    print("livereload: %d sockets open, %s; %s" % (len(sockets), refused, figures))
    return ok and len(sockets) >= 256


def case_slowreader(opts, server):
    size = opts.big_mb * MB
    path = "/big.bin"
    idle = []
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
        idle.append(s)
    peak = [rss_mb(server.proc.pid) or 0.0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], rss_mb(server.proc.pid) or 0.0)
            stop.wait(0.1)

    threading.Thread(target=sample, daemon=True).start()
    s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
               % path).encode())
    rate = opts.rate_kb * 1024
    got = b""
    head = None
    body = 0
    start = time.time()
    while True:
        try:
            chunk = s.recv(min(65536, rate // 10))
        except OSError:
            break
        if not chunk:
            break
        if head is None:
            got += chunk
            if b"\r\n\r\n" in got:
                head, rest = got.split(b"\r\n\r\n", 1)
                body = len(rest)
        else:
            body += len(chunk)
        # Keep to the reading rate.
        ahead = (body / rate) - (time.time() - start)
        if ahead > 0:
            time.sleep(ahead)
    took = time.time() - start
    stop.set()
    for c in idle:
        c.close()
    ok = body == size
    print("slowreader: %d of %d bytes in %.1f s at about %d KB/s; 40 clients not reading; "
          "server memory peak %.0f MB" % (body, size, took, opts.rate_kb, peak[0]))
    return ok and peak[0] < opts.memory_mb


CASES = {
    "wrk": case_wrk,
    "slowloris": case_slowloris,
    "livereload": case_livereload,
    "slowreader": case_slowreader,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", required=True)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", type=int, default=32)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--case", action="append", choices=sorted(CASES),
                    help="the cases to run (all when none is named)")
    ap.add_argument("--big-mb", type=int, default=20, help="size of the slow reader's file")
    ap.add_argument("--rate-kb", type=int, default=2048, help="the slow reader's pace, KB/s")
    ap.add_argument("--memory-mb", type=int, default=400,
                    help="the server's memory bound during the slow reader")
    opts = ap.parse_args()

    def setup(site):
        with open(os.path.join(site, "static", "big.bin"), "wb") as f:
            block = bytes(range(256)) * 4096
            for _ in range(opts.big_mb):
                f.write(block)

    failed = []
    for name in opts.case or ["wrk", "slowloris", "livereload", "slowreader"]:
        with vornsite.fixture_server(opts.vorn, "vorn-load-", setup=setup) as server:
            if server.url is None:
                print("vorn server did not come up:\n" + "".join(server.output))
                return 2
            print("== %s" % name)
            if not CASES[name](opts, server):
                failed.append(name)
    print("failed: %s" % (", ".join(failed) if failed else "none"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
