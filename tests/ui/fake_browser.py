#!/usr/bin/env python3
# tests/ui/fake_browser.py — stands in for the desktop's browser as `xdg-open` on PATH in the
# Google sign-in's UI tests: reads the local start page it is given, follows its refresh to the
# consent page's address with FAKE_BROWSER_ADD appended ("&email=…" to sign in,
# "&action=cancel" to cancel), follows the page's redirect to the
# Studio's listener the way a browser does (an empty path is "/"), and saves the page it got
# there to FAKE_BROWSER_PAGE. Standard library only.
import html
import http.client
import os
import re
import sys
import urllib.parse


def consent_address(start_page):
    """The address the start page's refresh leads to, as a browser reads it."""
    with open(start_page, encoding="utf-8") as f:
        found = re.search(r'http-equiv="refresh" content="0;url=([^"]*)"', f.read())
    if not found:
        raise ValueError("the start page has no refresh")
    return html.unescape(found.group(1))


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
    status, location, body = get(consent_address(sys.argv[1]) + os.environ.get("FAKE_BROWSER_ADD", ""))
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
