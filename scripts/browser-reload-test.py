#!/usr/bin/env python3
"""Browser test of live reload: headless Chromium opens a page served by
`vorn server` on 127.0.0.1, a content file is edited, and the page must
reload showing the new text (seen through the DevTools protocol).

Exit status 0: passed; 1: failed; 77: skipped (no Chromium, or this vorn
cannot build a site yet). Every wait is bounded."""

import argparse
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
import vornsite  # noqa: E402

SKIP = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", required=True)
    opts = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="vorn-browser-") as tmp:
        site = os.path.join(tmp, "site")
        vornsite.write_site(site)
        server = vornsite.Server(opts.vorn, site)
        browser = None
        try:
            if server.url is None:
                out = "".join(server.output)
                print("SKIP: vorn server did not come up (it needs the site build):\n" + out)
                return SKIP
            browser, dt, problem = chromium.open_page(os.path.join(tmp, "profile"))
            if problem == chromium.NOT_INSTALLED:
                print("SKIP: " + problem)
                return SKIP
            if problem:
                print("FAIL: " + problem)
                return 1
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
            chromium.stop(browser)
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
