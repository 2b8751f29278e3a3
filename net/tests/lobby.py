#!/usr/bin/python3
"""A lobby server for the tests, on python3-websockets (an independent WebSocket implementation).

Usage: lobby.py [--port N] [--tls CERT KEY] [--behave MODE] [--your-ip TEXT] ...

Prints "LISTEN <port>" once it accepts connections, then one line per event:
  RECV <json>          a text message from a client (as received)
  CONN <ip>            a client connected (after the opening handshake)
  CLOSED <code>        its connection ended (1005: a Close frame without a code)

Messages are JSON objects with an "op"; each op has one handler in HANDLERS, which returns the
answer's fields (the answer gets the request's "rid" and "err" 0 unless the handler sets it) or
None for no answer. Add an op by writing a handler with @handler("name"); state shared by all
connections of a run lives on the Lobby object, per-test options are argparse options in main()
read through lobby.opts.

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
  unverified      a login hello is answered without "verified" (a lobby without accounts)

Accounts (the login hello's "account_id" and "secret"): the first login of an account sets its
secret (kept as a hash); a later login with another secret gets 0x80550c07. Each account has a
friend code, a friends list and pending requests; "bug_report" is counted per account against
--report-limit (default 5) and, with --reports FILE, appended to FILE as one JSON line. RECV
lines show a "secret" as "<secret>".
  --seed ID:CODE:NAME[:FRIENDS[:REQUESTS]]   an account with that friend code and name, and
        FRIENDS made-up friends (every third online, every fifteenth in a room) and REQUESTS
        made-up incoming requests; repeatable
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
import time

import websockets

HANDLERS = {}


def handler(op):
    def register(fn):
        HANDLERS[op] = fn
        return fn
    return register


def say(*parts):
    print(*parts, flush=True)


def shown(raw):
    """A received message for the log, with any "secret" value replaced."""
    try:
        msg = json.loads(raw)
    except ValueError:
        return raw
    if isinstance(msg, dict) and "secret" in msg:
        msg["secret"] = "<secret>"
        return json.dumps(msg, separators=(",", ":"), sort_keys=True)
    return raw


ERR_INVALID = 0x80550C02
ERR_SECRET = 0x80550C07
ERR_UNVERIFIED = 0x80550C08
ERR_NOT_FOUND = 0x80550C09
ERR_FULL = 0x80550C0A
CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
MAX_FRIENDS = 200
MAX_PENDING = 50


def normalize_code(text):
    code = "".join(c for c in str(text) if c not in " \t-").upper()
    return code if len(code) == 8 and all(c in CODE_ALPHABET for c in code) else ""


def code_for(account_id):
    digest = hashlib.sha256(("code:" + account_id).encode()).digest()
    return "".join(CODE_ALPHABET[b % 32] for b in digest[:8])


class Accounts:
    """The lobby's accounts: the secret each proved first, friend codes, lists, reports."""

    def __init__(self, report_limit=5, report_log=None):
        self.by_id = {}  # account_id -> dict(secret_hash, code, name, online, join_code)
        self.friends = {}  # account_id -> [account_id] in the order they became friends
        self.pending = []  # [from, to, ms]
        self.report_limit = report_limit
        self.report_log = report_log
        self.reports = {}  # account_id -> count today
        self.next_report = 1

    def account(self, aid, secret=None, name="", code=None):
        a = self.by_id.get(aid)
        if a is None:
            a = dict(secret_hash=hashlib.sha256(secret.encode()).hexdigest() if secret else None,
                     code=code or code_for(aid), name=name, online=False, join_code="")
            self.by_id[aid] = a
            self.friends[aid] = []
        return a

    def seed(self, spec):
        """ID:CODE:NAME[:FRIENDS[:REQUESTS]] - an account and, optionally, made-up friends
        (every third online, every fifth of those in a room) and incoming requests."""
        parts = spec.split(":")
        aid, code, name = parts[0], parts[1], parts[2]
        nfriends = int(parts[3]) if len(parts) > 3 else 0
        nrequests = int(parts[4]) if len(parts) > 4 else 0
        self.account(aid, None, name, code)
        base = 100000000000000001
        for i in range(nfriends):
            fid = str(base + 2 * i)
            f = self.account(fid, None, "Friend%03d" % (nfriends - i))
            f["online"] = i % 3 == 0
            f["join_code"] = "ROOM%d" % i if i % 15 == 0 else ""
            self.friends[aid].append(fid)
            self.friends[fid].append(aid)
        for i in range(nrequests):
            rid = str(base + 2 * (nfriends + i))
            self.account(rid, None, "Asker%02d" % i)
            self.pending.append([rid, aid, 1700000000000 + i])

    def hello(self, msg):
        """The login part of a hello answer: (err, fields)."""
        secret = msg.get("secret")
        aid = msg.get("account_id")
        if not isinstance(secret, str) or not isinstance(aid, str) or aid in ("", "0"):
            return 0, dict(verified=False)
        a = self.by_id.get(aid)
        digest = hashlib.sha256(secret.encode()).hexdigest()
        if a is not None and a["secret_hash"] is None:
            a["secret_hash"] = digest  # a seeded account: the first login sets its secret
        if a is None:
            a = self.account(aid, secret)
        if a["secret_hash"] != digest:
            return ERR_SECRET, {}
        if isinstance(msg.get("name"), str) and msg["name"]:
            a["name"] = msg["name"]
        return 0, dict(verified=True, friend_code=a["code"])

    def entry(self, aid):
        a = self.by_id[aid]
        return dict(account_id=aid, name=a["name"])

    def handle(self, me, msg):
        """Answers one operation of a verified account `me` (None when not verified)."""
        op = msg.get("op")
        if op not in ("friend_request", "friend_accept", "friend_decline", "friend_remove",
                      "friend_requests", "friend_list", "bug_report"):
            return None
        if me is None:
            return dict(err=ERR_UNVERIFIED)
        if op == "friend_request":
            code = normalize_code(msg.get("code", ""))
            if not code:
                return dict(err=ERR_INVALID)
            other = next((i for i, a in self.by_id.items() if a["code"] == code), None)
            if other is None:
                return dict(err=ERR_NOT_FOUND)
            if other == me or other in self.friends[me]:
                return dict(err=ERR_INVALID)
            name = self.by_id[other]["name"]
            back = next((p for p in self.pending if p[0] == other and p[1] == me), None)
            if back is not None:
                if len(self.friends[me]) >= MAX_FRIENDS or len(self.friends[other]) >= MAX_FRIENDS:
                    return dict(err=ERR_FULL)
                self.pending.remove(back)
                self.friends[me].append(other)
                self.friends[other].append(me)
                return dict(state="friends", name=name)
            if not any(p[0] == me and p[1] == other for p in self.pending):
                if sum(1 for p in self.pending if p[1] == other) >= MAX_PENDING:
                    return dict(err=ERR_FULL)
                self.pending.append([me, other, int(time.time() * 1000)])
            return dict(state="pending", name=name)
        if op in ("friend_accept", "friend_decline", "friend_remove"):
            other = msg.get("account_id")
            if op == "friend_remove":
                if other not in self.friends[me]:
                    return dict(err=ERR_NOT_FOUND)
                self.friends[me].remove(other)
                self.friends[other].remove(me)
                return {}
            mine = [p for p in self.pending if p[0] == other and p[1] == me]
            if op == "friend_decline":
                mine += [p for p in self.pending if p[0] == me and p[1] == other]
            if not mine:
                return dict(err=ERR_NOT_FOUND)
            for p in mine:
                self.pending.remove(p)
            if op == "friend_accept":
                if len(self.friends[me]) >= MAX_FRIENDS:
                    return dict(err=ERR_FULL)
                self.friends[me].append(other)
                self.friends[other].append(me)
            return {}
        if op == "friend_requests":
            return dict(incoming=[dict(self.entry(p[0]), ms=p[2]) for p in self.pending if p[1] == me],
                        outgoing=[dict(self.entry(p[1]), ms=p[2]) for p in self.pending if p[0] == me])
        if op == "friend_list":
            return dict(friends=[dict(self.entry(f), online=self.by_id[f]["online"],
                                      join_code=self.by_id[f]["join_code"]) for f in self.friends[me]])
        # bug_report
        text, log = msg.get("text"), msg.get("log")
        if not isinstance(text, str) or not text.strip() or len(text.encode()) > 256 \
                or not isinstance(log, str) or len(log.encode()) > 256 * 1024:
            return dict(err=ERR_INVALID)
        used = self.reports.get(me, 0)
        if used >= self.report_limit:
            return dict(err=ERR_FULL, left=0)
        self.reports[me] = used + 1
        rid = self.next_report
        self.next_report += 1
        if self.report_log:
            with open(self.report_log, "a") as f:
                f.write(json.dumps(dict(id=rid, account_id=me, text=text, log=log,
                                         version=msg.get("version"))) + "\n")
        return dict(id=rid, left=self.report_limit - used - 1)


class Lobby:
    """Options and state shared by all connections of one run."""

    def __init__(self, opts):
        self.opts = opts
        mode, _, arg = opts.behave.partition(":")
        self.mode = mode
        self.mode_arg = arg
        self.accounts = Accounts(report_limit=opts.report_limit, report_log=opts.reports)
        for spec in opts.seed:
            self.accounts.seed(spec)


@handler("hello")
async def on_hello(lobby, conn, msg):
    answer = {"your_ip": lobby.opts.your_ip if lobby.opts.your_ip is not None else conn.remote_address[0]}
    if lobby.mode == "err":
        answer["err"] = int(lobby.mode_arg, 0)
        return answer
    if "secret" in msg and lobby.mode != "unverified":
        err, fields = lobby.accounts.hello(msg)
        if err:
            answer["err"] = err
        else:
            answer.update(fields)
            conn.account = msg["account_id"]
    return answer


def account_op(op):
    async def on_op(lobby, conn, msg):
        return lobby.accounts.handle(getattr(conn, "account", None), msg)
    HANDLERS[op] = on_op


for _op in ("friend_request", "friend_accept", "friend_decline", "friend_remove", "friend_requests",
            "friend_list", "bug_report"):
    account_op(_op)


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
            say("RECV", shown(raw))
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
    ap.add_argument("--seed", action="append", default=[])
    ap.add_argument("--report-limit", type=int, default=5)
    ap.add_argument("--reports", default=None)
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
