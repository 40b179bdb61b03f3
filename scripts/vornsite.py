"""Helpers of the live-serving scripts: a small fixture site and a running
`vorn server` on 127.0.0.1 whose announced address is read from its output."""

import contextlib
import os
import queue
import re
import subprocess
import tempfile
import threading
import time

SITE = {
    "config.toml": 'baseurl = "http://example.org/"\ntitle = "Live"\n',
    "content/post/first.md": '+++\ntitle = "First"\ndate = "2015-01-02T10:00:00Z"\n+++\n'
                             "Hello from the first version.\n",
    "layouts/_default/single.html": "<!DOCTYPE html><html><head><title>{{ .Title }}</title>"
                                    '<link rel="stylesheet" href="/css/site.css"></head>'
                                    "<body><h1>{{ .Title }}</h1>{{ .Content }}</body></html>",
    "layouts/index.html": "<!DOCTYPE html><html><body><ul>{{ range .Data.Pages }}"
                          "<li>{{ .Title }}</li>{{ end }}</ul></body></html>",
    "static/css/site.css": "body { color: black; }\n",
}


def write_site(root, files=SITE):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class Server:
    """`vorn server` in `site` on a free port; url is None when it did not
    come up (its output says why)."""

    def __init__(self, vorn, site, args=(), deadline=30.0):
        self.proc = subprocess.Popen(
            [vorn, "server", "--port", "0", "--source", site] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._pump, daemon=True).start()
        self.url = None
        self.port = None
        end = time.time() + deadline
        while time.time() < end:
            line = self.next_line(end - time.time())
            if line is None:
                break
            m = re.search(r"Web Server is available at (\S+)", line)
            if m:
                self.url = m.group(1)
                self.port = int(re.search(r":(\d+)/", self.url).group(1))
                return

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def next_line(self, timeout):
        try:
            line = self.lines.get(timeout=max(timeout, 0.01))
        except queue.Empty:
            return ""
        if line is not None:
            self.output.append(line)
        return line

    def wait_for(self, text, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if any(text in l for l in self.output):
                return True
            if self.next_line(end - time.time()) is None:
                return any(text in l for l in self.output)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@contextlib.contextmanager
def fixture_server(vorn, prefix, args=(), setup=None):
    """The fixture site in a fresh directory (`server.site`) and `vorn server`
    on it, stopped and removed at the end; `setup(dir)` adds to the site
    before the server starts."""
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        write_site(tmp)
        if setup:
            setup(tmp)
        server = Server(vorn, tmp, args)
        server.site = tmp
        try:
            yield server
        finally:
            server.stop()
