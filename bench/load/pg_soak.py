#!/usr/bin/env python3
"""Mixed load on PostgreSQL: two servers on one cluster, clients doing key lookups, template lists
and refused statements (a wrong column, a catalogue view, a timeout) on both. Every --every
seconds it prints the reader roles and the cluster's connections; at the end the error lines of
the cluster's log that are not those the refused statements must make.
Bounded: --seconds (600).
  bench/load/pg_soak.py [--seconds 600] [--clients 16]
"""
import argparse
import os
import threading
import time

import common

STATEMENTS = [
    {"commandText": "SELECT NOM_TIPO FROM GN_DETID WHERE COD_EMPR = :COD_EMPR AND COD_TIPO = :COD_TIPO",
     "params": [{"name": "COD_EMPR", "type": "smallint", "value": 1}, {"name": "COD_TIPO", "type": "integer", "value": 2}]},
    {"commandText": "SELECT COD_PPLA, NOM_PPLA FROM GN_PPLAD ORDER BY COD_PPLA", "params": []},
    {"commandText": "SELECT NO_EXISTE FROM GN_DETID", "params": []},
    {"commandText": "SELECT count(*) FROM pg_roles", "params": []},
]
# What the refused statements make the cluster log, one line each.
EXPECTED = ("column \"no_existe\" does not exist", "STATEMENT:")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--every", type=float, default=30)
    a = ap.parse_args()
    cluster = common.PgCluster(max_connections=100)
    servers = []
    try:
        url = cluster.new_database("soak")
        servers.append(common.Server(db=url, args=("--pg-connections", "16", "--pg-readers", "8")))
        servers.append(common.Server(db=url, scratch=servers[0].scratch, args=("--pg-connections", "16", "--pg-readers", "8")))
        stop_at = time.time() + a.seconds
        counts = {"ok": 0, "refused": 0, "other": 0}
        lock = threading.Lock()

        def client(i):
            s = servers[i % 2]
            c = common.Client(s.port, timeout=30).login("demo", s.password)
            k = 0
            while time.time() < stop_at:
                body = STATEMENTS[0] if k % 10 < 7 else STATEMENTS[1 + k % 3]
                k += 1
                try:
                    status, _ = c.post("/v1/providers/DtsPTemporal/open", body, company=1)
                except Exception:  # noqa: BLE001
                    status = -1
                with lock:
                    counts["ok" if status == 200 else "refused" if status == 422 else "other"] += 1

        threads = [threading.Thread(target=client, args=(i,)) for i in range(a.clients)]
        for t in threads:
            t.start()
        while time.time() < stop_at:
            time.sleep(min(a.every, max(0.1, stop_at - time.time())))
            print("%5.0f s: reader roles %s, connections %s, answers %s" % (
                a.seconds - max(0, stop_at - time.time()),
                cluster.psql("SELECT count(*) FROM pg_roles WHERE rolname LIKE 'plantillas\\_lector\\_%'"),
                cluster.psql("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"), counts), flush=True)
        for t in threads:
            t.join(timeout=60)
        with open(os.path.join(cluster.dir, "log"), errors="replace") as f:
            lines = [l for l in f if "ERROR" in l or "FATAL" in l or "PANIC" in l]
        unexpected = [l for l in lines if not any(e in l for e in EXPECTED)]
        print("cluster log: %d error lines, %d of them not from the refused statements" % (len(lines), len(unexpected)))
        for l in unexpected[:10]:
            print("  " + l.rstrip())
        return 1 if unexpected or counts["other"] else 0
    finally:
        for s in servers:
            s.stop()
        cluster.stop()


if __name__ == "__main__":
    raise SystemExit(main())
