#!/usr/bin/python3
"""`htmlbuild serve` under load: whether pages are still answered, and what
the server's memory does, on 127.0.0.1 only.

  serve_load.py TOOL [--streams N] [--slow N] [--clients N] [--readers N] [--file-mb N]

Makes a site of one page and one asset file of FILE-MB MiB (default 100),
starts `TOOL serve --port 0` on it, then measures in turn:
  streams  N live-reload event streams held open (default 1000), then 20
           page requests at once: how many were answered within 5 s, and the slowest;
  slow     N clients (default 500) that send a request's header lines one
           every 2 s, then 20 page requests as above;
  headers  one request with 1 MiB and one with 100 MiB of headers: the
           status, and the server's peak resident memory after;
  readers  N clients (default 10) that ask for the big file and read 64 KiB
           of it, then stall: the server's resident memory while they do;
           and a Range request's and a HEAD request's status;
  clients  N clients (default 500) making 20 page requests each, a new
           connection for each: how many took over 1 s, the slowest;
  stop     50 event streams and 5 idle keep-alive connections open, then
           SIGTERM: how soon the server ends.
Every wait is bounded; the run ends in a few minutes at most.
"""
import argparse
import asyncio
import os
import signal
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from serve_site import add_pages, start  # noqa: E402

PAGE_TIMEOUT = 5.0  # seconds a page request may take under load


def memory_kib(pid, field="VmRSS"):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


async def request(port, path, method="GET", headers=b"", timeout=PAGE_TIMEOUT):
    """(status, seconds) of one request on a new connection; status 0 when
    it was not answered within `timeout`."""
    started = time.monotonic()
    writer = None
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port),
                                                timeout)
        writer.write(b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n"
                     % (method.encode(), path.encode(), headers))
        await writer.drain()
        line = await asyncio.wait_for(reader.readline(), timeout)
        await asyncio.wait_for(reader.read(), timeout)  # the rest, to the close
        status = int(line.split()[1]) if line else 0
    except (asyncio.TimeoutError, OSError, ValueError, IndexError):
        status = 0
    finally:
        if writer:
            writer.close()
    return status, time.monotonic() - started


async def pages_answered(port, count=20):
    """How many of `count` page requests (sent at once) got 200 within
    PAGE_TIMEOUT, and the slowest, in seconds."""
    results = await asyncio.gather(*(request(port, "/") for _ in range(count)))
    return sum(1 for status, _ in results if status == 200), max(t for _, t in results)


async def open_streams(port, count):
    streams = []
    for _ in range(count):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            break
        writer.write(b"GET /__htmlbuild/events?page=/index.html&since=999999 HTTP/1.1\r\n"
                     b"Host: 127.0.0.1\r\n\r\n")
        streams.append((reader, writer))
    async def answered(reader):
        try:
            return b" 200 " in await asyncio.wait_for(reader.readline(), 3)
        except (asyncio.TimeoutError, OSError):
            return False
    opened = sum(await asyncio.gather(*(answered(reader) for reader, _ in streams)))
    return streams, opened


async def case_streams(port, pid, count):
    streams, opened = await open_streams(port, count)
    threads = memory_kib(pid, "Threads")
    answered, slowest = await pages_answered(port)
    for _, writer in streams:
        writer.close()
    return (f"{opened} of {count} streams open ({threads} server threads): {answered}/20 pages "
            f"answered, slowest {slowest:.3f} s")


async def case_slow(port, count):
    writers = []
    for _ in range(count):
        try:
            _, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            break
        writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        writers.append(writer)
    stop = asyncio.Event()

    async def trickle():
        line = 0
        while not stop.is_set():
            for writer in writers:
                try:
                    writer.write(b"X-Slow-%d: a\r\n" % line)
                except (OSError, RuntimeError):
                    pass
            line += 1
            try:
                await asyncio.wait_for(stop.wait(), 2)
            except asyncio.TimeoutError:
                pass

    task = asyncio.create_task(trickle())
    await asyncio.sleep(2.5)  # every client has sent a line or two by now
    answered, slowest = await pages_answered(port)
    stop.set()
    await task
    for writer in writers:
        writer.close()
    return (f"{len(writers)} slow clients: {answered}/20 pages answered, "
            f"slowest {slowest:.3f} s")


async def case_headers(port, pid):
    lines = []
    for mib in (1, 100):
        before = memory_kib(pid, "VmHWM")
        started = time.monotonic()
        status = 0
        sent = 0
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            chunk = b"".join(b"X-Big-%d: %s\r\n" % (n, b"a" * 1000) for n in range(64))
            try:
                for _ in range(mib * 16):
                    if reader.at_eof() or len(reader._buffer) > 0:
                        break  # answered already
                    writer.write(chunk)
                    await asyncio.wait_for(writer.drain(), 10)
                    sent += len(chunk)
                writer.write(b"\r\n")
                await writer.drain()
            except (OSError, asyncio.TimeoutError):
                pass
            try:
                line = await asyncio.wait_for(reader.readline(), 30)
                status = int(line.split()[1]) if line else 0
            except (OSError, asyncio.TimeoutError, ValueError, IndexError):
                pass
            writer.close()
        except OSError:
            pass
        lines.append(f"{mib} MiB of headers: status {status or 'none (closed)'} after "
                     f"{sent >> 10} KiB sent, {time.monotonic() - started:.2f} s, peak RSS +"
                     f"{(memory_kib(pid, 'VmHWM') - before) / 1024:.1f} MiB")
    return "; ".join(lines)


async def case_readers(port, pid, count):
    base = memory_kib(pid)
    held = []
    for _ in range(count):
        reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=65536)
        writer.write(b"GET /static/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        await writer.drain()
        try:
            await asyncio.wait_for(reader.readexactly(65536), 10)
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, OSError):
            pass
        held.append(writer)
    await asyncio.sleep(3)  # the server fills what buffers it will meanwhile
    during = memory_kib(pid)
    for writer in held:
        writer.close()
    ranged, _ = await request(port, "/static/big.bin", headers=b"Range: bytes=100-199\r\n")
    head, _ = await request(port, "/static/big.bin", "HEAD")
    return (f"{count} stalled readers of the file: RSS {base / 1024:.1f} -> "
            f"{during / 1024:.1f} MiB; Range: {ranged}, HEAD: {head}")


async def case_clients(port, count):
    async def client():
        return [await request(port, "/", timeout=30) for _ in range(20)]
    results = [r for rs in await asyncio.gather(*(client() for _ in range(count))) for r in rs]
    slow = sum(1 for _, t in results if t > 1)
    failed = sum(1 for status, _ in results if status != 200)
    return (f"{count} clients x 20 requests: {slow} of {len(results)} took over 1 s, "
            f"{failed} not 200, slowest {max(t for _, t in results):.3f} s")


async def stop_with_streams(port, server, count=50):
    streams, opened = await open_streams(port, count)
    idle = []  # connections a browser keeps open after a page
    for _ in range(5):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 5)
        idle.append(writer)
    started = time.monotonic()
    server.send_signal(signal.SIGTERM)
    await asyncio.get_running_loop().run_in_executor(None, lambda: server.wait(timeout=30))
    stopped = time.monotonic() - started

    async def closed(reader):
        try:
            while await asyncio.wait_for(reader.read(4096), 1):
                pass
            return True
        except (asyncio.TimeoutError, OSError):
            return False
    ended = sum(await asyncio.gather(*(closed(reader) for reader, _ in streams)))
    for _, writer in streams:
        writer.close()
    for writer in idle:
        writer.close()
    return (f"{stopped:.2f} s after SIGTERM with {opened} streams and 5 idle keep-alive "
            f"connections open, {ended} streams ended")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool")
    parser.add_argument("--streams", type=int, default=1000)
    parser.add_argument("--slow", type=int, default=500)
    parser.add_argument("--clients", type=int, default=500)
    parser.add_argument("--readers", type=int, default=10)
    parser.add_argument("--file-mb", type=int, default=100)
    parser.add_argument("--only", default="streams,slow,headers,readers,clients")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="serve-load-") as name:
        folder = Path(name)
        (folder / "static").mkdir()
        with open(folder / "static/big.bin", "wb") as big:
            big.truncate(args.file_mb << 20)
        add_pages(folder, {"t.html": "<!DOCTYPE html><html><body><h1>[%title%]</h1></body></html>",
                           "a.json": '{"title": "Load"}'},
                  [{"template": "t.html", "data": "a.json", "output": "out/index.html"}],
                  [{"from": "static", "to": "out/static"}])
        server, url, _ = start(os.path.abspath(args.tool), folder / "site.json", wait=60)
        port = urllib.parse.urlsplit(url).port
        try:
            cases = {
                "streams": lambda: case_streams(port, server.pid, args.streams),
                "slow": lambda: case_slow(port, args.slow),
                "headers": lambda: case_headers(port, server.pid),
                "readers": lambda: case_readers(port, server.pid, args.readers),
                "clients": lambda: case_clients(port, args.clients),
            }
            for name in args.only.split(","):
                try:
                    outcome = asyncio.run(asyncio.wait_for(cases[name](), 240))
                except asyncio.TimeoutError:
                    outcome = "not done within 240 s"
                print(f"{name}: {outcome}", flush=True)
                time.sleep(11)  # a server may notice closed streams at its keep-alive only
            streams = asyncio.run(stop_with_streams(port, server))
            print(f"stop: status {server.returncode} {streams}")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()


if __name__ == "__main__":
    main()
