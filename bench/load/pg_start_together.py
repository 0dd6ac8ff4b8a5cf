#!/usr/bin/env python3
"""Servers started at the same instant on one PostgreSQL cluster, then a server killed with -9.

Each round makes a fresh empty database and starts 3 servers on it at once, then 5 on another (threads released by
one barrier); every one must start. Then a server runs client statements (so it has reader roles),
is killed with SIGKILL, and another starts on the same database: no reader role of the dead one may
be left once it is up, and none at all once it has stopped. Prints the counts.
Bounded: --rounds (10) rounds of at most 60 s each.
  bench/load/pg_start_together.py [--rounds 10]
"""
import argparse
import os
import tempfile
import signal
import threading
import time

import common

LOOKUP = {"commandText": "SELECT NOM_TIPO FROM GN_DETID WHERE COD_EMPR = 1", "params": []}
SMALL_POOL = ("--pg-connections", "4", "--pg-readers", "2")


def start_together(url, n, scratch):
    barrier = threading.Barrier(n)
    shared = tempfile.mkdtemp(prefix="plantillas-load-")  # one demo password for all
    servers, errors = [None] * n, [None] * n

    def one(i):
        barrier.wait(timeout=30)
        try:
            servers[i] = common.Server(db=url, scratch=scratch or shared, args=SMALL_POOL)
        except Exception as e:  # noqa: BLE001 - counted as a server that did not start
            errors[i] = str(e)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    for s in servers:
        if s:
            s.stop()
    if any(errors):
        import glob
        for log in glob.glob(shared + "/server-*.log"):
            with open(log, errors="replace") as f:
                tail = f.read().strip().splitlines()[-2:]
            if tail:
                errors.append(os.path.basename(log) + ": " + " | ".join(tail))
    return sum(1 for s in servers if s), [e for e in errors if e]


def readers(cluster):
    return int(cluster.psql("SELECT count(*) FROM pg_roles WHERE rolname LIKE 'plantillas\\_lector\\_s%'"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=10)
    a = ap.parse_args()
    cluster = common.PgCluster(max_connections=100)
    failed = 0
    try:
        for r in range(a.rounds):
            for n in (3, 5):
                # An empty database each time: all of them migrate and fill the demo data at once.
                url = cluster.new_database("juntos%d_%d" % (r, n))
                started, errors = start_together(url, n, None)
                users = cluster.psql("SELECT count(*) FROM sg_usuar", db=url.rsplit("/", 1)[1])
                print("round %2d: %d of %d servers started together, %s demo user(s)%s" % (r + 1, started, n, users,
                      "" if not errors else ": " + "; ".join(errors)))
                failed += users != "1"
                failed += n - started
        url = cluster.new_database("muerto")
        dead = common.Server(db=url, args=SMALL_POOL)
        c = common.Client(dead.port).login("demo", dead.password)
        for _ in range(20):
            c.post("/v1/providers/DtsPTemporal/open", LOOKUP, company=1)
        before = readers(cluster)
        dead.kill(signal.SIGKILL)
        time.sleep(0.5)
        after = common.Server(db=url, scratch=dead.scratch, args=SMALL_POOL)
        left = readers(cluster)
        c2 = common.Client(after.port).login("demo", after.password)
        c2.post("/v1/providers/DtsPTemporal/open", LOOKUP, company=1)
        after.stop()
        time.sleep(0.5)
        end = readers(cluster)
        print("kill -9: reader roles %d while it ran, %d left once the next server was up, %d after it stopped"
              % (before, left, end))
        failed += left + end
    finally:
        cluster.stop()
    print("FAIL" if failed else "OK")
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
