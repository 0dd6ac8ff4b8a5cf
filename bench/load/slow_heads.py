#!/usr/bin/env python3
"""Headers trickled by 95 sockets from each of 11 loopback addresses (one byte every 4 s, a socket
that is closed opened again at once), against the server's default limits (1000 connections,
500 waiting for their headers, 5 s for a whole head), while a legitimate client logs in every
2 s from another address and pings.

Bounded: about 40 s. Prints the sockets the trickle holds, how many the server ended, and the
legitimate logins answered with their worst time.
  bench/load/slow_heads.py [--seconds 30] [--per-address 95] [--addresses 11] [--unguarded]
"""
import argparse
import os
import select
import socket
import sys
import threading
import time

import common

HEAD = b"POST /v1/login HTTP/1.1\r\nHost: x\r\nX-Relleno: "


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--per-address", type=int, default=95)
    ap.add_argument("--addresses", type=int, default=11)
    ap.add_argument("--unguarded", action="store_true",
                    help="no head deadline or waiting budget, as the server was (the figure to compare)")
    a = ap.parse_args()
    server = common.Server(args=["--max-waiting-connections", "0", "--head-timeout", "3600"] if a.unguarded else [])
    stop = threading.Event()
    stats = {"opened": 0, "ended": 0, "refused": 0, "held": 0}
    try:
        port = server.port
        sources = ["127.0.1.%d" % (i + 1) for i in range(a.addresses)]
        slots = [None] * (a.per_address * a.addresses)

        def connect(i):
            try:
                s = common.source_socket("127.0.0.1", port, sources[i % a.addresses], timeout=2)
                s.sendall(HEAD)
                s.setblocking(False)
                stats["opened"] += 1
                return s
            except OSError:
                stats["refused"] += 1
                return None

        def trickle():
            last_byte = 0.0
            while not stop.is_set():
                # A socket the server ended reads as closed: open it again.
                poller = select.poll()
                for s in slots:
                    if s is not None:
                        poller.register(s, select.POLLIN)
                readable = {fd for fd, _ in poller.poll(0)}
                for i, s in enumerate(slots):
                    if s is None or s.fileno() in readable:
                        if s is not None:
                            s.close()
                            stats["ended"] += 1
                        slots[i] = connect(i)
                        if stop.is_set():
                            return
                now = time.monotonic()
                if now - last_byte >= 4.0:
                    last_byte = now
                    for s in slots:
                        if s is not None:
                            try:
                                s.send(b"a")
                            except OSError:
                                pass
                stats["held"] = sum(1 for s in slots if s is not None)
                stop.wait(0.05)

        def cpu_seconds():
            with open("/proc/%d/stat" % server.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        cpu0, wall0 = cpu_seconds(), time.monotonic()
        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        time.sleep(3.0)  # the trickle has taken what it can
        logins, failed, worst = 0, 0, 0.0
        end = time.monotonic() + a.seconds
        while time.monotonic() < end:
            t0 = time.perf_counter()
            try:
                c = common.Client(port, host="127.0.0.1", timeout=20)
                c.login("demo", server.password)
                status, _ = c.post("/v1/methods/BuscarFechaServidor", {"args": []})
                c.close()
                if status != 200:
                    raise RuntimeError(status)
                logins += 1
                worst = max(worst, time.perf_counter() - t0)
            except Exception as e:  # noqa: BLE001 - every failure counts
                failed += 1
                print("login failed: %s" % e)
            time.sleep(2.0)
        stop.set()
        t.join(10)
        print("trickle: %d sockets held at the end of %d wanted; %d opened, %d ended by the server, %d refused"
              % (stats["held"], len(slots), stats["opened"], stats["ended"], stats["refused"]))
        print("legitimate logins meanwhile: %d answered, %d failed, slowest %.3f s" % (logins, failed, worst))
        print("server CPU %.0f %% of one core over the run" % (100.0 * (cpu_seconds() - cpu0) / (time.monotonic() - wall0)))
        for s in slots:
            if s is not None:
                s.close()
    finally:
        stop.set()
        server.stop()
    return 0 if failed == 0 and logins > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
