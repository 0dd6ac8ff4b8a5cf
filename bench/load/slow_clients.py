#!/usr/bin/env python3
"""Ping latency while slow and idle clients hold connections, and a burst of connections.

Bounded: about 40 s. Prints one line per phase: probes answered, p50 / p99 / max in ms.
  bench/load/slow_clients.py [--slow 64] [--idle 200]
"""
import argparse
import socket
import sys
import threading
import time

import common


def probe(port, n=40, gap=0.05):
    times, failed = [], 0
    for _ in range(n):
        ms = common.ping_ms(port, timeout=20)
        if ms is None:
            failed += 1
        else:
            times.append(ms)
        time.sleep(gap)
    return times, failed


def report(name, times, failed):
    print("%-38s answered %3d/%3d  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms"
          % (name, len(times), len(times) + failed, common.percentile(times, 50), common.percentile(times, 99),
             max(times) if times else float("nan")))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--slow", type=int, default=64)
    ap.add_argument("--idle", type=int, default=200)
    a = ap.parse_args()
    server = common.Server()
    try:
        port = server.port
        report("no load", *probe(port))

        # Slow loris: each socket sends a request a byte every 2 s, half of them in the headers,
        # half in the body.
        stop = threading.Event()
        slow = []
        for i in range(a.slow):
            s = common.source_socket("127.0.0.1", port, "127.0.0.2")
            if i % 2:
                s.sendall(b"POST /v1/login HTTP/1.1\r\nHost: x\r\nX-Relleno: ")
            else:
                s.sendall(b"POST /v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n{")
            slow.append(s)

        def trickle():
            while not stop.wait(2.0):
                for s in slow:
                    try:
                        s.send(b"a")
                    except OSError:
                        pass

        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        report("%d slow-loris clients" % a.slow, *probe(port))

        # Idle keep-alive sockets: open, one request answered, then silent; spread over addresses
        # so that the per-address limit (100) lets them all in.
        idle = []
        for i in range(a.idle):
            s = common.source_socket("127.0.0.1", port, "127.0.0.%d" % (3 + i // 90))
            s.sendall(b"GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n")
            s.recv(4096)
            idle.append(s)
        report("%d slow + %d idle clients" % (a.slow, a.idle), *probe(port))
        stop.set()
        for s in slow + idle:
            s.close()

        # A burst: 64 clients connecting at once while logins hash.
        results = []

        def login():
            try:
                c = common.Client(port, timeout=60)
                c.login("demo", server.password)
                results.append("ok")
                c.close()
            except Exception as e:  # noqa: BLE001 - every failure counts
                results.append(type(e).__name__)

        threads = [threading.Thread(target=login) for _ in range(64)]
        peak = [0.0]
        done = threading.Event()

        def sample():
            while not done.wait(0.02):
                peak[0] = max(peak[0], server.rss_mb())

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        t0 = time.perf_counter()
        for th in threads:
            th.start()
        for th in threads:
            th.join(120)
        done.set()
        sampler.join()
        failed = [r for r in results if r != "ok"]
        print("64 concurrent logins: %d ok, %d failed %s in %.1f s, RSS peak %.0f MB, after %.0f MB"
              % (len(results) - len(failed), len(failed), sorted(set(failed)), time.perf_counter() - t0, peak[0], server.rss_mb()))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
