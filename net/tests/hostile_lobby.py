#!/usr/bin/python3
"""A hostile WebSocket lobby on raw sockets, for the tests that every lobby exchange ends.

Usage: hostile_lobby.py --mode MODE [--tls CERT KEY] [--interval SECONDS] [--rcvbuf BYTES]
Listens on a free port of 127.0.0.1, prints "LISTEN <port>", and serves each connection in a
thread for at most LIMIT seconds (or until the client hangs up). Modes:
  trickle-101     answers the upgrade correctly, one byte every INTERVAL seconds
  half-record     (with --tls) answers the upgrade, then sends the 5-byte header of a TLS
                  record announcing 16384 bytes, and nothing more
  trickle-tls     (plain TCP) reads the client's hello, then sends the start of a TLS
                  handshake record one byte every INTERVAL seconds
  answer-early    answers the upgrade and, in the same write, a text frame with the hello
                  answer, then waits
  no-read         answers the upgrade, then never reads again
  slow-read       answers the upgrade, then reads 4 KB every INTERVAL seconds
--rcvbuf BYTES sets the receive buffer of the listening socket (and so of every connection).
Standard library only.
"""
import argparse
import base64
import hashlib
import os
import socket
import ssl
import sys
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
LIMIT = 60


def read_request(conn):
    data = b""
    end = time.monotonic() + LIMIT
    while b"\r\n\r\n" not in data and time.monotonic() < end:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
    return data.decode("latin-1")


def upgrade_answer(request):
    key = ""
    for line in request.split("\r\n"):
        if line.lower().startswith("sec-websocket-key:"):
            key = line.split(":", 1)[1].strip()
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode()


def text_frame(payload):
    data = payload.encode()
    return bytes([0x81, len(data)]) + data


def hold(conn):
    conn.settimeout(LIMIT)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def trickle(conn, data, interval):
    for i in range(len(data)):
        conn.sendall(data[i:i + 1])
        time.sleep(interval)


def serve(conn, args, ctx):
    try:
        if args.mode == "trickle-tls":
            conn.recv(4096)  # the client's hello
            record = bytes([0x16, 0x03, 0x03, 0x40, 0x00]) + bytes(16384)
            trickle(conn, record, args.interval)
            return
        if ctx is not None:
            conn = ctx.wrap_socket(conn, server_side=True)
        request = read_request(conn)
        if request is None:
            return
        answer = upgrade_answer(request)
        if args.mode == "trickle-101":
            trickle(conn, answer, args.interval)
            hold(conn)
        elif args.mode == "half-record":
            conn.sendall(answer)
            # The header of an application-data record, written past the TLS layer.
            os.write(conn.fileno(), bytes([0x17, 0x03, 0x03, 0x40, 0x00]))
            hold(conn)
        elif args.mode == "no-read":
            conn.sendall(answer)
            time.sleep(LIMIT)
        elif args.mode == "slow-read":
            conn.sendall(answer)
            end = time.monotonic() + LIMIT
            while time.monotonic() < end and conn.recv(4096):
                time.sleep(args.interval)
        elif args.mode == "answer-early":
            conn.sendall(answer + text_frame('{"rid":1,"your_ip":"127.0.0.1"}'))
            hold(conn)
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--rcvbuf", type=int, default=0)
    args = parser.parse_args()
    ctx = None
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.rcvbuf:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print("LISTEN %d" % srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, args, ctx), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
