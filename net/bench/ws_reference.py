#!/usr/bin/python3
"""Reference for the WebSocket round-trip benchmark: the same echo exchange with the
python3-websockets client against the same test lobby. Usage: ws_reference.py URL [COUNT]
(wss:// needs SSL_CERT_FILE). Prints the median round trip in microseconds."""
import asyncio
import json
import ssl
import statistics
import sys
import time

import websockets


async def main():
    url = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    ctx = ssl.create_default_context() if url.startswith("wss://") else None
    async with websockets.connect(url, ssl=ctx) as ws:
        times = []
        for rid in range(2, count + 2):
            t0 = time.perf_counter()
            await ws.send(json.dumps({"op": "echo", "rid": rid, "text": "ping"}))
            await ws.recv()
            times.append((time.perf_counter() - t0) * 1e6)
    print(f"{url.split(':')[0]} median_us={statistics.median(times):.1f}")


asyncio.run(main())
