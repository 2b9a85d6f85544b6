#!/usr/bin/env python3
"""Loopback HTTP servers for the runtime's HTTP tests.

Starts two plain servers (A and B, two origins), two proxies (P1, P2) and one TLS server with a
self-signed certificate made by the openssl program, all on 127.0.0.1 with ports the system picks,
then prints one line "PORTS <a> <b> <p1> <p2> <tls>". It stops when its standard input closes
(the test ended) or after a fixed time, whichever comes first.

Requests are answered by path:
  /echo                     200, the raw request (head and body) as the body
  /count                    200, how many requests this process has read so far, this one included
  /status/<code>            that status, the request's body as the body
  /delay/<ms>               waits, then 200 "late"
  /stall-body?s=S           200 with Content-Length 100, sends 10 bytes, then waits S s (5)
  /drip?bytes=N&ms=M        200 with Content-Length N, one byte "z" every M ms
  /gzip                     200 "hello gzip", gzip-encoded
  /big?size=N&mode=M        N bytes of "x"; M = length | chunked | close | gzip
  /hops/<k>/<code>          <code> redirect to /hops/<k-1>/<code>; /hops/0/... is /echo
  /goto?code=C&url=U        C redirect to U (percent-decoded)
  /close                    reads the request, closes without a reply
  /badutf8                  200, body b"ok\\xff\\xfe!"
A request in absolute form (through a proxy) gets 200 "proxied by <port>\\n" + the raw request.
"""

import gzip
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

LIFETIME_SECONDS = 300      # the whole process, even when nobody closes stdin
HEAD_LIMIT = 64 * 1024      # bytes of a request head
request_count = 0
count_lock = threading.Lock()


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        data += chunk
        if len(data) > HEAD_LIMIT:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    method, target, _version = lines[0].decode("latin-1").split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    while len(rest) < length:
        chunk = connection.recv(65536)
        if not chunk:
            break
        rest += chunk
    return method, target, headers, head + b"\r\n\r\n" + rest


def reply(connection, status, body, extra=(), reason="Reply"):
    head = f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n"
    for line in extra:
        head += line + "\r\n"
    connection.sendall(head.encode("latin-1") + b"\r\n" + body)


def send_big(connection, size, mode):
    body = b"x" * size
    if mode == "length":
        reply(connection, 200, body)
    elif mode == "gzip":
        reply(connection, 200, gzip.compress(body), ["Content-Encoding: gzip"])
    elif mode == "chunked":
        connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        step = 1 << 16
        for start in range(0, size, step):
            piece = body[start:start + step]
            connection.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        connection.sendall(b"0\r\n\r\n")
    else:  # close-delimited: no length, the end of the connection ends the body
        connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body)


def redirect(connection, code, location):
    reply(connection, code, b"moved", [f"Location: {location}"], "Moved")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global request_count
        connection = self.request
        connection.settimeout(30)
        try:
            request = read_request(connection)
        except (OSError, ValueError):
            return
        if request is None:
            return
        with count_lock:
            request_count += 1
            count = request_count
        method, target, headers, raw = request
        port = self.server.server_address[1]
        if target.startswith("http://"):
            reply(connection, 200, b"proxied by %d\n" % port + raw)
            return
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [p for p in url.path.split("/") if p]
        name = parts[0] if parts else ""
        if name == "echo":
            reply(connection, 200, raw)
        elif name == "count":
            reply(connection, 200, str(count).encode())
        elif name == "status":
            body = raw.partition(b"\r\n\r\n")[2]
            reply(connection, int(parts[1]), body)
        elif name == "delay":
            time.sleep(int(parts[1]) / 1000.0)
            reply(connection, 200, b"late")
        elif name == "stall-body":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"y" * 10)
            time.sleep(float(query.get("s", "5")))
        elif name == "drip":
            size, pause = int(query.get("bytes", "1")), int(query.get("ms", "100")) / 1000.0
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
            for _ in range(size):
                time.sleep(pause)
                connection.sendall(b"z")
        elif name == "gzip":
            reply(connection, 200, gzip.compress(b"hello gzip"), ["Content-Encoding: gzip"])
        elif name == "big":
            send_big(connection, int(query.get("size", "0")), query.get("mode", "length"))
        elif name == "hops":
            left, code = int(parts[1]), int(parts[2])
            redirect(connection, code, f"/hops/{left - 1}/{code}" if left > 0 else "/echo")
        elif name == "goto":
            redirect(connection, int(query.get("code", "302")), query["url"])
        elif name == "close":
            connection.shutdown(socket.SHUT_RDWR)
        elif name == "badutf8":
            reply(connection, 200, b"ok\xff\xfe!")
        else:
            reply(connection, 404, b"no such test path")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        connection, address = super().get_request()
        try:
            return self.context.wrap_socket(connection, server_side=True), address
        except (ssl.SSLError, OSError):
            connection.close()
            raise OSError("TLS handshake refused")


def make_tls_context(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    servers = [Server(("127.0.0.1", 0), Handler) for _ in range(4)]
    with tempfile.TemporaryDirectory() as folder:
        servers.append(TlsServer(("127.0.0.1", 0), Handler, make_tls_context(folder)))
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    print("PORTS " + " ".join(str(s.server_address[1]) for s in servers), flush=True)
    # The test holds our stdin open; its end (or the lifetime) ends every server.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), done.set()), daemon=True).start()
    done.wait(LIFETIME_SECONDS)
    sys.stdout.flush()
    os._exit(0)  # handler threads may still sleep in /delay or /stall-body


if __name__ == "__main__":
    main()
