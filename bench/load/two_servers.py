#!/usr/bin/env python3
"""Two servers on one PostgreSQL cluster, 16 clients over both making conflicting edits of the same
templates; one server is killed (SIGKILL) halfway, its clients go on through the other one with
the tokens they have. At the end every acknowledged edit must be in the database, none lost or
doubled, and every refused edit must have been told to its client as refused.

Each edit renames a template, matched on the name its client read: the acknowledged renames of a
template must form one chain from its first name to the name stored, each rename in it once.
Bounded: --seconds (20) of edits.
  bench/load/two_servers.py [--clients 16] [--seconds 20] [--templates 4]
"""
import argparse
import os
import threading
import time

import common


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--templates", type=int, default=4)
    a = ap.parse_args()
    cluster = common.PgCluster(max_connections=100)
    servers = []
    try:
        url = cluster.new_database("dos")
        scratch = None
        for _ in range(2):
            s = common.Server(db=url, scratch=scratch)
            scratch = s.scratch  # one demo password for both: the database holds it
            servers.append(s)
        ports = [s.port for s in servers]
        first = common.Client(ports[0]).login("demo", servers[0].password)
        rs = common.templates(first)
        names = [f["name"] for f in rs["fields"]]
        ci, ni = names.index("COD_PPLA"), names.index("NOM_PPLA")
        codes = sorted(r[ci] for r in rs["rows"])[: a.templates]
        initial = {r[ci]: r[ni] for r in rs["rows"] if r[ci] in codes}
        first.close()

        lock = threading.Lock()
        acked, refused, unknown = [], [], []  # (code, old, new)
        stop_at = time.time() + a.seconds
        killed = threading.Event()

        def client(i):
            port = ports[i % 2]
            c = common.Client(port, timeout=30).login("demo", servers[i % 2].password)
            seq = 0
            while time.time() < stop_at:
                code = codes[(i + seq) % len(codes)]
                new = "c%02d-%05d" % (i, seq)
                seq += 1
                try:
                    rs = common.templates(c)
                    status, answer, old = common.rename(c, rs, code, new)
                except Exception:  # noqa: BLE001 - the server went away: go on through the other one
                    with lock:
                        unknown.append((code, None, new))
                    token = c.token
                    c.close()
                    port = ports[1] if port == ports[0] else ports[0]
                    c = common.Client(port, timeout=30)
                    c.token = token  # the token lives in the database: no new login
                    continue
                with lock:
                    if status == 200 and answer["errorCount"] == 0 and answer["committed"]:
                        acked.append((code, old, new))
                    elif status == 200 and answer["errorCount"] > 0:
                        refused.append((code, old, new))
                    else:
                        unknown.append((code, old, new))
            c.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(a.clients)]
        t0 = time.time()
        for t in threads:
            t.start()
        time.sleep(a.seconds / 2)
        servers[0].kill()
        killed_at = time.time() - t0
        for t in threads:
            t.join(a.seconds + 60)

        stored = {}
        for line in cluster.psql("SELECT cod_ppla || '|' || nom_ppla FROM gn_pplad WHERE cod_empr = 1", db="dos").splitlines():
            code, name = line.split("|", 1)
            stored[int(code)] = name
        lost = doubled = 0
        problems = []
        refused_names = {n for (_, _, n) in refused}
        for code in codes:
            steps = {}
            for (cd, old, new) in acked:
                if cd == code:
                    if old in steps:
                        doubled += 1
                        problems.append("two acknowledged renames of %s from %s" % (code, old))
                    steps[old] = new
            # Renames whose answer never came may be in the chain too, but only between acknowledged ones.
            maybe = {old: new for (cd, old, new) in unknown if cd == code and old is not None}
            name, seen = initial[code], set()
            chain = []
            while (name in steps or name in maybe) and name not in seen:
                seen.add(name)
                name = steps.get(name, maybe.get(name))
                chain.append(name)
            acked_here = [n for (cd, _, n) in acked if cd == code]
            for n in acked_here:
                if n not in chain:
                    lost += 1
                    problems.append("acknowledged %s of template %s not in its chain" % (n, code))
            if chain and stored.get(code) != chain[-1] and stored.get(code) not in {n for (cd, _, n) in unknown if cd == code}:
                lost += 1
                problems.append("template %s holds %s, its last acknowledged rename is %s" % (code, stored.get(code), chain[-1]))
            if stored.get(code) in refused_names:
                problems.append("template %s holds a refused rename %s" % (code, stored.get(code)))
                doubled += 1
        print("2 servers, %d clients, %d templates, %.0f s, server 1 killed at %.1f s" % (a.clients, len(codes), a.seconds, killed_at))
        print("edits acknowledged %d, refused as conflicts %d (each told to its client), without an answer %d"
              % (len(acked), len(refused), len(unknown)))
        print("lost %d, doubled %d %s" % (lost, doubled, "; ".join(problems[:5])))
        return 1 if lost or doubled else 0
    finally:
        for s in servers:
            s.stop()
        cluster.stop()


if __name__ == "__main__":
    raise SystemExit(main())
