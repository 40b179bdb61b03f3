#!/usr/bin/env python3
"""Many browsers at once: N WebSocket clients greet `vorn server`'s
live-reload endpoint, one content file is edited, and every client must
receive exactly one reload message. Bounded waits throughout."""

import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vornsite  # noqa: E402
import wsclient  # noqa: E402

HELLO = json.dumps({"command": "hello",
                    "protocols": ["http://livereload.com/protocols/official-7"]},
                   separators=(",", ":"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", required=True)
    ap.add_argument("--clients", type=int, default=50)
    opts = ap.parse_args()
    with vornsite.fixture_server(opts.vorn, "vorn-ws-") as server:
        if server.url is None:
            print("vorn server did not come up:\n" + "".join(server.output))
            return 2
        origin = "http://127.0.0.1:%d" % server.port
        clients = []
        for _ in range(opts.clients):
            c = wsclient.WebSocket("ws://127.0.0.1:%d/livereload" % server.port,
                                   origin=origin, timeout=10)
            c.send(HELLO)
            if '"command": "hello"' not in c.recv():
                print("a client got no greeting")
                return 1
            clients.append(c)
        time.sleep(0.5)  # every registration reaches the hub

        post = os.path.join(server.site, "content/post/first.md")
        with open(post, "w") as f:
            f.write('+++\ntitle = "First"\ndate = "2015-01-02T10:00:00Z"\n+++\nEdited.\n')
        edited = time.time()

        got = [[] for _ in clients]
        latency = [None] * len(clients)

        def listen(i, c):
            c.sock.settimeout(0.5)
            end = time.time() + 8
            while time.time() < end:
                try:
                    got[i].append(c.recv())
                    if latency[i] is None:
                        latency[i] = time.time() - edited
                except (OSError, wsclient.Closed):
                    if got[i] and time.time() > edited + 4:
                        return
        threads = [threading.Thread(target=listen, args=(i, c)) for i, c in enumerate(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=15)
        one = sum(1 for g in got if len(g) == 1 and '"command":"reload"' in g[0])
        lat = [x for x in latency if x is not None]
        print("%d/%d clients received exactly one reload" % (one, len(clients)))
        if lat:
            print("edit to reload: %.2f s to %.2f s (the batch period is 1 s)"
                  % (min(lat), max(lat)))
        for c in clients:
            c.close()
        return 0 if one == len(clients) else 1


if __name__ == "__main__":
    sys.exit(main())
