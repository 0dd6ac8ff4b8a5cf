#!/usr/bin/env python3
"""The server's RSS under rounds of edits and list opens, and under concurrent logins.

--clients (16) clients each make --rounds (200) rounds of: open the template list, rename a
template (a conflict is fine), run a client statement. RSS is sampled throughout; printed: at the
start, the peak, right after and 3 s after the load; then the same for --logins (64) logins at once.
Bounded by the rounds and a 300 s cap.
  bench/load/memory.py [--pg | --db postgresql://...] [--clients 16] [--rounds 200] [--logins 64]
"""
import argparse
import threading
import time

import common


def sampled(server, work):
    peak = [server.rss_mb()]
    done = threading.Event()

    def sample():
        while not done.wait(0.05):
            peak[0] = max(peak[0], server.rss_mb())

    t = threading.Thread(target=sample, daemon=True)
    t.start()
    t0 = time.perf_counter()
    work()
    elapsed = time.perf_counter() - t0
    done.set()
    t.join()
    return peak[0], elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db")
    ap.add_argument("--pg", action="store_true", help="on a PostgreSQL cluster of its own")
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--logins", type=int, default=64)
    a = ap.parse_args()
    cluster = common.PgCluster() if a.pg else None
    server = common.Server(db=cluster.new_database("memoria") if cluster else a.db)
    try:
        start = server.rss_mb()
        failed = [0]
        deadline = time.time() + 300

        def client(i):
            c = common.Client(server.port).login("demo", server.password)
            for r in range(a.rounds):
                if time.time() > deadline:
                    break
                try:
                    rs = common.templates(c)
                    code = rs["rows"][(i + r) % len(rs["rows"])][rs["fields"].index(
                        next(f for f in rs["fields"] if f["name"] == "COD_PPLA"))]
                    status, _, _ = common.rename(c, rs, code, "m%02d-%04d" % (i, r))
                    s2, _ = c.post("/v1/providers/DtsPTemporal/open",
                                   {"commandText": "SELECT COD_EMPR, COD_PPLA, NOM_PPLA FROM GN_PPLAD"})
                    if status != 200 or s2 != 200:
                        failed[0] += 1
                except Exception:  # noqa: BLE001
                    failed[0] += 1
            c.close()

        def rounds():
            threads = [threading.Thread(target=client, args=(i,)) for i in range(a.clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(310)

        peak, elapsed = sampled(server, rounds)
        after = server.rss_mb()
        time.sleep(3)
        print("%d x %d rounds (%.1f s, %d failed): RSS start %.0f MB, peak %.0f MB, after %.0f MB, 3 s later %.0f MB"
              % (a.clients, a.rounds, elapsed, failed[0], start, peak, after, server.rss_mb()))

        def logins():
            def one():
                try:
                    common.Client(server.port).login("demo", server.password).close()
                except Exception:  # noqa: BLE001
                    failed[0] += 1
            threads = [threading.Thread(target=one) for _ in range(a.logins)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)

        before = server.rss_mb()
        peak, elapsed = sampled(server, logins)
        after = server.rss_mb()
        time.sleep(3)
        print("%d logins at once (%.1f s): RSS before %.0f MB, peak %.0f MB, after %.0f MB, 3 s later %.0f MB"
              % (a.logins, elapsed, before, peak, after, server.rss_mb()))
    finally:
        server.stop()
        if cluster:
            cluster.stop()


if __name__ == "__main__":
    main()
