"""Helpers of the browser tests: a headless Chromium on a fresh profile and
a DevTools protocol connection to its page. Every wait is bounded."""

import json
import os
import re
import shutil
import subprocess
import threading
import time
import urllib.request

import wsclient


class DevTools:
    def __init__(self, url):
        self.ws = wsclient.WebSocket(url, timeout=2.0)
        self.next_id = 0
        self.events = []

    def call(self, method, params=None, timeout=10.0):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params or {}}))
        end = time.time() + timeout
        while time.time() < end:
            msg = self._recv()
            if msg is None:
                continue
            if msg.get("id") == mine:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            self.events.append(msg)
        raise TimeoutError(method)

    def wait_event(self, name, timeout):
        end = time.time() + timeout
        while time.time() < end:
            for i, ev in enumerate(self.events):
                if ev.get("method") == name:
                    del self.events[: i + 1]
                    return ev
            msg = self._recv()
            if msg is not None:
                self.events.append(msg)
        return None

    def _recv(self):
        try:
            return json.loads(self.ws.recv())
        except (TimeoutError, OSError) as e:
            if isinstance(e, (TimeoutError,)) or "timed out" in str(e):
                return None
            raise

    def evaluate(self, expression):
        """The value of a JavaScript expression (JSON-serialisable results)."""
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r.get("result", {}).get("value")

    def navigate(self, url, timeout=20):
        """Opens a URL; true when its load event came."""
        self.events.clear()
        self.call("Page.navigate", {"url": url})
        return self.wait_event("Page.loadEventFired", timeout) is not None

    def body_text(self):
        return self.evaluate("document.body ? document.body.innerText : ''") or ""


def start(profile):
    """Starts headless Chromium with the empty profile directory `profile`.
    Returns (process, DevTools URL): (None, None) when Chromium is not
    installed, (process, None) when it did not open its DevTools endpoint."""
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if not exe:
        return None, None
    args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
            "--user-data-dir=" + profile, "about:blank"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    end = time.time() + 30
    while time.time() < end:
        line = proc.stderr.readline()
        if not line:
            break
        m = re.search(r"DevTools listening on (ws://\S+)", line)
        if m:
            # Keep reading its standard error so a chatty browser never blocks on a full pipe.
            threading.Thread(target=_drain, args=(proc.stderr,), daemon=True).start()
            return proc, m.group(1)
    proc.kill()
    proc.wait()
    return proc, None


def _drain(stream):
    for _ in stream:
        pass


def first_page(devtools_url):
    """A DevTools connection to the browser's first page, or None."""
    port = int(re.search(r":(\d+)/", devtools_url).group(1))
    with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as r:
        pages = [t for t in json.load(r) if t.get("type") == "page"]
    if not pages:
        return None
    dt = DevTools(pages[0]["webSocketDebuggerUrl"])
    dt.call("Page.enable")
    return dt


NOT_INSTALLED = "chromium is not installed (scripts/install-deps installs it)"


def open_page(profile):
    """Starts Chromium (see start) and connects to its first page. Returns
    (process, DevTools, problem): problem is None when both worked,
    NOT_INSTALLED when there is no Chromium, else what went wrong."""
    proc, devtools_url = start(profile)
    if proc is None:
        return None, None, NOT_INSTALLED
    if devtools_url is None:
        return proc, None, "chromium did not start its DevTools endpoint"
    dt = first_page(devtools_url)
    if dt is None:
        return proc, None, "no page target in chromium"
    return proc, dt, None


def stop(proc):
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait()
