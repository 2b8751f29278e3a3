#!/usr/bin/python3
"""A local HTTP(S) server for the update tests.

Usage: test_server.py ROOT [CERT KEY]
Listens on 127.0.0.1 on a free port, prints "port N" on its standard output, and serves until
its standard input closes (the test ended) or it is terminated. Files come from ROOT; the
first path segment picks how they are served (see Handler.routes). Every request's line and
headers are appended to ROOT/requests.log.
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]


def read_file(name):
    path = os.path.join(ROOT, os.path.basename(name))
    with open(path, "rb") as f:
        return f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def head(self, status, headers, reason="X"):
        text = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for k, v in headers:
            text += "%s: %s\r\n" % (k, v)
        self.raw((text + "\r\n").encode("latin-1"))

    def send_body(self, status, body, ctype="application/octet-stream", extra=()):
        self.head(status, [("Content-Type", ctype), ("Content-Length", str(len(body)))] + list(extra))
        self.raw(body)

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.requestline + "\n" + str(self.headers) + "\n")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        route = getattr(self, "r_" + parts[0], None)
        try:
            if route is None:
                self.send_body(404, b"not here\n", "text/plain")
            else:
                route(parts[1:], query)
        except (ValueError, KeyError, IndexError):
            self.send_body(404, b"not here\n", "text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    # A file with its length.
    def r_files(self, rest, q):
        try:
            self.send_body(200, read_file(rest[0]))
        except OSError:
            self.send_body(404, b"no such file\n", "text/plain")

    # A file without a length, the end of the stream ending it.
    def r_toend(self, rest, q):
        self.head(200, [("Content-Type", "application/octet-stream")])
        self.raw(read_file(rest[0]))
        self.close_connection = True

    # Chunked, announced in mixed case beside a wrong length, with extensions and a trailer.
    def r_chunked(self, rest, q):
        body = read_file(rest[0])
        size = int(q.get("size", ["1000"])[0])
        self.head(200, [("Transfer-Encoding", "Chunked"), ("Content-Length", "3")])
        for i in range(0, len(body), size):
            piece = body[i:i + size]
            self.raw(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
        self.raw(b"0\r\nX-Trailer: yes\r\n\r\n")

    # Interim answers before the real one.
    def r_continue(self, rest, q):
        self.raw(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\n")
        self.send_body(200, read_file(rest[0]))

    # /redirect/CODE?to=TARGET
    def r_redirect(self, rest, q):
        self.send_body(int(rest[0]), b"moved\n", "text/plain", [("Location", q["to"][0])])

    # /hops/N/NAME: N redirects in a row (absolute paths), then the file.
    def r_hops(self, rest, q):
        n = int(rest[0])
        if n == 0:
            return self.r_files(rest[1:], q)
        self.send_body(302, b"", "text/plain", [("Location", "/hops/%d/%s" % (n - 1, rest[1]))])

    # /rel/a/b?x=1 sends the client to the relative target "c" (that is /rel/a/c).
    def r_rel(self, rest, q):
        if rest[-1] == "c":
            return self.send_body(200, b"relative ok", "text/plain")
        self.send_body(307, b"", "text/plain", [("Location", "c")])

    def r_noloc(self, rest, q):
        self.send_body(302, b"", "text/plain")

    # /status/CODE?message=TEXT: an API error in the release host's shape.
    def r_status(self, rest, q):
        msg = q.get("message", [""])[0]
        self.send_body(int(rest[0]), json.dumps({"message": msg}).encode(), "application/json")

    # The length of the whole file, then half of it and the end of the connection.
    def r_cut(self, rest, q):
        body = read_file(rest[0])
        self.head(200, [("Content-Length", str(len(body)))])
        self.raw(body[:len(body) // 2])
        self.close_connection = True

    # /slow/NAME?ms=M: the file in pieces of 1 KiB, one every M milliseconds.
    def r_slow(self, rest, q):
        body = read_file(rest[0])
        ms = int(q.get("ms", ["20"])[0])
        self.head(200, [("Content-Length", str(len(body)))])
        for i in range(0, len(body), 1024):
            self.raw(body[i:i + 1024])
            time.sleep(ms / 1000.0)

    # A length, then nothing until the client gives up (at most 60 s).
    def r_stall(self, rest, q):
        self.head(200, [("Content-Length", "10")])
        self.connection.settimeout(60)
        try:
            self.connection.recv(1)
        except OSError:
            pass

    def r_noheaderend(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n")

    def r_longheaders(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\n")
        for i in range(70):
            self.raw(b"X-Filler-%d: %s\r\n" % (i, b"f" * 1000))
        self.raw(b"Content-Length: 2\r\n\r\nok")

    def r_longline(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nX-Long: " + b"l" * 20000 + b"\r\n\r\n")

    def r_garbage(self, rest, q):
        self.raw(b"SPAM AND EGGS\r\n\r\n")

    def r_badlen(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello")

    def r_badchunk(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")

    def r_badchunkend(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n")

    def r_cutchunk(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhello")
        self.close_connection = True

    def r_empty(self, rest, q):
        self.send_body(200, b"")

    # Hostile answers: each goes on until the client hangs up, for at most LIMIT seconds.
    LIMIT = 120

    def ms(self, q, default):
        return int(q.get("ms", [str(default)])[0]) / 1000.0

    # /interim?ms=M: an interim answer every M milliseconds, never the final one.
    def r_interim(self, rest, q):
        end = time.monotonic() + self.LIMIT
        while time.monotonic() < end:
            self.raw(b"HTTP/1.1 100 Continue\r\n\r\n")
            time.sleep(self.ms(q, 100))

    # /trailers?ms=M: a chunked body, then trailer lines without end (one every M ms).
    def r_trailers(self, rest, q):
        self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n")
        end = time.monotonic() + self.LIMIT
        while time.monotonic() < end:
            self.raw(b"X-Trailer: more\r\n")
            time.sleep(self.ms(q, 0))

    # /trickle?ms=M&length=N: a body of N bytes (no length when N is absent), one byte every M ms.
    def r_trickle(self, rest, q):
        headers = [("Content-Length", q["length"][0])] if "length" in q else []
        self.head(200, headers)
        end = time.monotonic() + self.LIMIT
        while time.monotonic() < end:
            self.raw(b"[")
            time.sleep(self.ms(q, 1000))

    # /trickleheaders?ms=M: the status line and header lines, one byte every M ms, for ever.
    def r_trickleheaders(self, rest, q):
        text = b"HTTP/1.1 200 OK\r\n" + b"X-Filler: f\r\n" * 100000
        end = time.monotonic() + self.LIMIT
        for i in range(len(text)):
            if time.monotonic() >= end:
                break
            self.raw(text[i:i + 1])
            time.sleep(self.ms(q, 1000))

    # /reset/NAME: no length, half the file, then a reset instead of an orderly end.
    def r_reset(self, rest, q):
        body = read_file(rest[0])
        self.head(200, [("Content-Type", "application/octet-stream")])
        self.raw(body[:len(body) // 2])
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    # /halfstall/NAME: no length, half the file, then nothing until the client gives up.
    def r_halfstall(self, rest, q):
        body = read_file(rest[0])
        self.head(200, [("Content-Type", "application/octet-stream")])
        self.raw(body[:len(body) // 2])
        self.connection.settimeout(self.LIMIT)
        try:
            self.connection.recv(1)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or hangs up early is part of the tests.
        pass


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        if os.environ.get("QVN_TEST_SERVER_CIPHERS"):  # for measurements: TLS 1.2 suites to offer
            ctx.set_ciphers(os.environ["QVN_TEST_SERVER_CIPHERS"])
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    sys.stdin.read()  # returns when the test closes the pipe or ends
    server.shutdown()


if __name__ == "__main__":
    main()
