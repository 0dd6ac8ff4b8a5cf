#!/usr/bin/env python3
"""64 clients on one server over a PostgreSQL cluster with max_connections 100.

Each client logs in, then for --rounds rounds opens the template list, runs a client statement
and writes a note. Prints the requests, the failed ones, the database connections at their peak
and after the pool's idle time. Bounded: --rounds (20) and a 300 s cap.
  bench/load/pg_clients.py [--clients 64] [--rounds 20]
"""
import argparse
import threading
import time

import common


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=20)
    a = ap.parse_args()
    cluster = common.PgCluster(max_connections=100)
    server = None
    try:
        url = cluster.new_database("carga")
        server = common.Server(db=url, args=["--pg-idle", "5"])
        ok, failed, errors = [0], [0], {}
        lock = threading.Lock()
        deadline = time.time() + 300

        def count(status, what):
            with lock:
                if status == 200:
                    ok[0] += 1
                else:
                    failed[0] += 1
                    errors[what] = errors.get(what, 0) + 1

        def client(i):
            try:
                c = common.Client(server.port).login("demo", server.password)
                count(200, "login")
            except Exception as e:  # noqa: BLE001 - every failure counts
                count(0, "login " + str(e)[:80])
                return
            for r in range(a.rounds):
                if time.time() > deadline:
                    break
                try:
                    s, _ = c.post("/v1/providers/DtsPGnPplad/open", {})
                    count(s, "open")
                    s, b = c.post("/v1/providers/DtsPTemporal/open", {"commandText": "SELECT COD_TIPO, NOM_TIPO FROM GN_DETID"})
                    count(s, "client statement %s" % (b if s != 200 else ""))
                    s, b = common.note(c, "FrmCarga", "c%d" % i, r)
                    count(s if s != 200 or b.get("errorCount") == 0 else 0, "note %s" % (b if s != 200 else ""))
                except Exception as e:  # noqa: BLE001
                    count(0, type(e).__name__)
                    c = common.Client(server.port)
                    c.token = None
            c.close()

        peak = [0]
        done = threading.Event()

        def sample():
            while not done.wait(0.2):
                try:
                    n = int(cluster.psql("SELECT count(*) FROM pg_stat_activity WHERE datname = 'carga'"))
                    peak[0] = max(peak[0], n)
                except Exception:  # noqa: BLE001
                    pass

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        t0 = time.perf_counter()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(a.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(310)
        elapsed = time.perf_counter() - t0
        done.set()
        sampler.join()
        notes = cluster.psql("SELECT count(*) FROM gn_notas WHERE nom_form = 'FrmCarga'", db="carga")
        print("%d clients x %d rounds at max_connections 100: %d requests ok, %d failed %s in %.1f s"
              % (a.clients, a.rounds, ok[0], failed[0], errors or "", elapsed))
        print("notes written %s; database connections at the peak %d" % (notes, peak[0]))
        time.sleep(8)
        idle = cluster.psql("SELECT count(*) FROM pg_stat_activity WHERE datname = 'carga'")
        print("database connections 8 s after the load (idle time 5 s): %s" % idle)
    finally:
        if server:
            server.stop()
        cluster.stop()


if __name__ == "__main__":
    main()
