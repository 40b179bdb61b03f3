#!/usr/bin/env python3
"""Bounded load run: `vorn server` (in-memory output) on 127.0.0.1 under wrk
for a few seconds; prints requests per second and the error counts, and
fails when any request failed."""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vornsite  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", required=True)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", type=int, default=32)
    ap.add_argument("--threads", type=int, default=2)
    opts = ap.parse_args()
    if not shutil.which("wrk"):
        print("wrk is not installed (scripts/install-deps installs it)")
        return 2
    with vornsite.fixture_server(opts.vorn, "vorn-load-") as server:
        if server.url is None:
            print("vorn server did not come up:\n" + "".join(server.output))
            return 2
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
        return 0 if rps and not errors and not non2xx else 1


if __name__ == "__main__":
    sys.exit(main())
