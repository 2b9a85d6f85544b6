#!/usr/bin/env python3
# tests/ui/fake_browser.py — stands in for the desktop's browser as `xdg-open` on PATH in the
# Google sign-in's UI tests: opens the consent page's address with FAKE_BROWSER_ADD appended
# ("&email=…" to sign in, "&action=cancel" to cancel), follows the page's redirect to the
# Studio's listener the way a browser does (an empty path is "/"), and saves the page it got
# there to FAKE_BROWSER_PAGE. Standard library only.
import http.client
import os
import sys
import urllib.parse


def get(url):
    """(status, Location header, body) of one GET, without following redirects."""
    parts = urllib.parse.urlsplit(url)
    target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        conn.request("GET", target)
        reply = conn.getresponse()
        return reply.status, reply.getheader("Location"), reply.read()
    finally:
        conn.close()


def main():
    page = os.environ["FAKE_BROWSER_PAGE"]
    status, location, body = get(sys.argv[1] + os.environ.get("FAKE_BROWSER_ADD", ""))
    if status == 302 and location:
        status, _, body = get(location)
    with open(page + ".part", "wb") as out:
        out.write(f"{status}\n".encode() + body)
    os.replace(page + ".part", page)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001 - the test reads the missing page as the failure
        print(f"fake_browser: {e}", file=sys.stderr)
        sys.exit(1)
