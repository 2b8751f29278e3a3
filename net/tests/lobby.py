#!/usr/bin/python3
"""A lobby server for the tests, on python3-websockets (an independent WebSocket implementation).

Usage: lobby.py [--port N] [--tls CERT KEY] [--behave MODE] [--your-ip TEXT] ...

Prints "LISTEN <port>" once it accepts connections, then one line per event:
  RECV <json>          a text message from a client (as received)
  CONN <ip>            a client connected (after the opening handshake)
  CLOSED <code>        its connection ended (1005: a Close frame without a code)

Messages are JSON objects with an "op"; each op has one handler in HANDLERS, which returns the
answer's fields (the answer gets the request's "rid" and "err" 0 unless the handler sets it) or
None for no answer. Add an op by writing a handler with @handler("name").

--behave changes how the server answers, for one test each:
  answer          (default) answer every request
  err:CODE        the hello answer carries "err" CODE (decimal or 0x hex)
  silent          read everything, answer nothing
  close           close the connection after the first message, without answering
  close-mid-frame send the first half of the first answer's frame, then close the connection
  fragment        send each answer as two fragments (Text without FIN, then Continuation)
  ping-between    as fragment, with a Ping frame between the two fragments
  oversize        before the first answer, a frame announcing 2 MiB (only 1 KiB follows)
  split           write each answer one byte at a time
  noise           before each answer: a Binary frame, a text frame that is not JSON, an answer
                  with a "rid" never sent, and an answer without "rid"
  reject          answer the opening handshake with "403 Forbidden"
  drop            close the connection without answering the opening handshake
  bad-accept      answer the opening handshake with a wrong Sec-WebSocket-Accept
"""

import argparse
import asyncio
import base64
import hashlib
import http
import json
import ssl
import struct
import sys

import websockets

HANDLERS = {}


def handler(op):
    def register(fn):
        HANDLERS[op] = fn
        return fn
    return register


def say(*parts):
    print(*parts, flush=True)


class Lobby:
    """Options and state shared by all connections of one run."""

    def __init__(self, opts):
        self.opts = opts
        mode, _, arg = opts.behave.partition(":")
        self.mode = mode
        self.mode_arg = arg


@handler("hello")
async def on_hello(lobby, conn, msg):
    answer = {"your_ip": lobby.opts.your_ip if lobby.opts.your_ip is not None else conn.remote_address[0]}
    if lobby.mode == "err":
        answer["err"] = int(lobby.mode_arg, 0)
    return answer


@handler("echo")
async def on_echo(lobby, conn, msg):
    return {"text": msg.get("text", "")}


# Frames written by hand (server frames are not masked), for the behaviours that a normal
# server never shows.
def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


async def send_answer(lobby, conn, answer):
    data = json.dumps(answer, separators=(",", ":")).encode()
    mode = lobby.mode
    if mode == "noise":
        for junk in (frame(2, b"\x00\x01"), frame(1, b"not json"),
                     frame(1, json.dumps({"rid": 999, "err": 0}).encode()),
                     frame(1, json.dumps({"err": 0}).encode())):
            conn.transport.write(junk)
    if mode == "close-mid-frame":
        whole = frame(1, data)
        conn.transport.write(whole[: len(whole) // 2])
        conn.transport.close()
        return
    if mode == "oversize" and not getattr(conn, "oversize_sent", False):
        conn.oversize_sent = True
        conn.transport.write(bytes([0x81, 127]) + struct.pack(">Q", 2 << 20) + b"x" * 1024)
    if mode in ("fragment", "ping-between"):
        half = len(data) // 2
        conn.transport.write(frame(1, data[:half], fin=False))
        if mode == "ping-between":
            conn.transport.write(frame(9, b"between"))
        conn.transport.write(frame(0, data[half:]))
        return
    if mode == "split":
        for b in frame(1, data):
            conn.transport.write(bytes([b]))
            await asyncio.sleep(0.001)
        return
    await conn.send(data.decode())


async def serve_client(lobby, conn, *_):
    say("CONN", conn.remote_address[0])
    try:
        async for raw in conn:
            if isinstance(raw, bytes):
                continue
            say("RECV", raw)
            if lobby.mode == "close":
                conn.transport.close()
                return
            if lobby.mode == "silent":
                continue
            try:
                msg = json.loads(raw)
            except ValueError:
                continue
            fn = HANDLERS.get(msg.get("op")) if isinstance(msg, dict) else None
            if fn is None:
                continue
            result = await fn(lobby, conn, msg)
            if result is None:
                continue
            answer = {"rid": msg.get("rid"), "err": 0}
            answer.update(result)
            await send_answer(lobby, conn, answer)
            if lobby.mode == "close-mid-frame":
                return
    except websockets.ConnectionClosed:
        pass
    say("CLOSED", conn.close_code)


class Protocol(websockets.WebSocketServerProtocol):
    lobby = None

    async def process_request(self, path, headers):
        if self.lobby.mode == "reject":
            return (http.HTTPStatus.FORBIDDEN, [], b"no entry\n")
        return None


async def raw_handshake(lobby, reader, writer):
    """Handshake behaviours a WebSocket library never shows."""
    request = b""
    while b"\r\n\r\n" not in request and len(request) < 65536:
        chunk = await reader.read(4096)
        if not chunk:
            break
        request += chunk
    if lobby.mode == "bad-accept":
        key = b""
        for line in request.split(b"\r\n"):
            if line.lower().startswith(b"sec-websocket-key:"):
                key = line.split(b":", 1)[1].strip()
        wrong = base64.b64encode(hashlib.sha1(key + b"wrong").digest())
        writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + wrong + b"\r\n\r\n")
        await writer.drain()
    writer.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--behave", default="answer")
    ap.add_argument("--your-ip", default=None)
    opts = ap.parse_args()
    lobby = Lobby(opts)

    ctx = None
    if opts.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(opts.tls[0], opts.tls[1])

    if lobby.mode in ("drop", "bad-accept"):
        server = await asyncio.start_server(lambda r, w: raw_handshake(lobby, r, w), "127.0.0.1", opts.port, ssl=ctx)
    else:
        Protocol.lobby = lobby
        server = await websockets.serve(lambda conn, *a: serve_client(lobby, conn), "127.0.0.1", opts.port,
                                        ssl=ctx, create_protocol=Protocol, max_size=4 << 20,
                                        ping_interval=None)
    port = server.sockets[0].getsockname()[1]
    say("LISTEN", port)
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
