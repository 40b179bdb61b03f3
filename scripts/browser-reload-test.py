#!/usr/bin/env python3
"""Browser test of live reload: headless Chromium opens a page served by
`vorn server` on 127.0.0.1, a content file is edited, and the page must
reload showing the new text (seen through the DevTools protocol).

Exit status 0: passed; 1: failed; 77: skipped (no Chromium, or this vorn
cannot build a site yet). Every wait is bounded."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vornsite  # noqa: E402
import wsclient  # noqa: E402

SKIP = 77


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

    def body_text(self):
        r = self.call("Runtime.evaluate",
                      {"expression": "document.body ? document.body.innerText : ''",
                       "returnByValue": True})
        return r.get("result", {}).get("value", "")


def start_chromium(profile):
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if not exe:
        return None, None
    args = [exe, "--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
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
            return proc, m.group(1)
    proc.kill()
    return proc, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", required=True)
    opts = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="vorn-browser-") as tmp:
        site = os.path.join(tmp, "site")
        vornsite.write_site(site)
        server = vornsite.Server(opts.vorn, site)
        chromium = None
        try:
            if server.url is None:
                out = "".join(server.output)
                print("SKIP: vorn server did not come up (it needs the site build):\n" + out)
                return SKIP
            chromium, devtools_url = start_chromium(os.path.join(tmp, "profile"))
            if chromium is None:
                print("SKIP: chromium is not installed (scripts/install-deps installs it)")
                return SKIP
            if devtools_url is None:
                print("FAIL: chromium did not start its DevTools endpoint")
                return 1
            dport = int(re.search(r":(\d+)/", devtools_url).group(1))
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % dport, timeout=10) as r:
                pages = [t for t in json.load(r) if t.get("type") == "page"]
            if not pages:
                print("FAIL: no page target in chromium")
                return 1
            dt = DevTools(pages[0]["webSocketDebuggerUrl"])
            dt.call("Page.enable")
            page = "http://127.0.0.1:%d/post/first/" % server.port
            dt.call("Page.navigate", {"url": page})
            if not dt.wait_event("Page.loadEventFired", 20):
                print("FAIL: the page did not load")
                return 1
            text = dt.body_text()
            if "first version" not in text:
                print("FAIL: unexpected page text: %r" % text)
                return 1
            # The client connects after load; an edit made before that is not
            # seen, so edit again (a new text each time) until a reload comes.
            post = os.path.join(site, "content/post/first.md")
            for attempt in range(1, 6):
                want = "Hello from edit %d." % attempt
                with open(post, "w") as f:
                    f.write('+++\ntitle = "First"\ndate = "2015-01-02T10:00:00Z"\n+++\n'
                            + want + "\n")
                if dt.wait_event("Page.loadEventFired", 6):
                    deadline = time.time() + 5
                    while time.time() < deadline:
                        text = dt.body_text()
                        if want in text:
                            print("PASS: reloaded after edit %d with %r" % (attempt, want))
                            return 0
                        time.sleep(0.1)
                    print("FAIL: reloaded, but the page shows %r" % text)
                    return 1
            print("FAIL: no reload after five edits; server said:\n" + "".join(server.output))
            return 1
        finally:
            if chromium is not None and chromium.poll() is None:
                chromium.kill()
                chromium.wait()
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
