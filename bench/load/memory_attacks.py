#!/usr/bin/env python3
"""What one logged-in user can make the server hold, each attack on a fresh server with its
default limits, the server's peak RSS (VmHWM) after each; every figure must stay under 1 GB, and
the server must answer a short request afterwards.

  wide     150 columns of a 16 MB text in one row
  distinct count(DISTINCT ...) over a cross join of VALUES, to the time limit
  bodies   twelve 60 MB request bodies of one session at once
  answers  sixteen answers of 60 MB at once

Bounded: about a minute. Prints one line per attack: statuses, seconds, peak RSS.
  bench/load/memory_attacks.py [wide distinct bodies answers]
"""
import collections
import sys
import threading
import time

import common


def peak_mb(server):
    with open("/proc/%d/status" % server.proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def statement(server, sql, token=None):
    c = common.Client(server.port, timeout=120)
    if token:
        c.token = token
    else:
        c.login("demo", server.password)
    try:
        status, body = c.post("/v1/providers/DtsPTemporal/open", {"commandText": sql})
    except Exception as e:  # noqa: BLE001 - a dropped connection is an answer too
        return "dropped", type(e).__name__
    finally:
        c.close()
    return status, (body or {}).get("error", {}).get("message", "") if status != 200 else ""


def wide(server):
    sql = "SELECT " + ", ".join("printf('%%*s', 16000000, '') AS c%d" % i for i in range(150))
    return [statement(server, sql)]


def distinct(server):
    values = "VALUES " + ",".join("(%d)" % i for i in range(1000))
    sql = ("WITH v(x) AS (%s) SELECT count(DISTINCT printf('%%d-%%d-%%d-%%.*c', a.x, b.x, c.x, 200, 'x')) "
           "FROM v a, v b, v c" % values)
    return [statement(server, sql)]


def at_once(server, n, make):
    token = common.Client(server.port).login("demo", server.password).token
    results = []
    threads = [threading.Thread(target=lambda i=i: results.append(make(token, i))) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    return results


def bodies(server):
    def one(token, i):
        c = common.Client(server.port, timeout=120)
        c.token = token
        big = '{"args": ["' + "x" * (60 * 1024 * 1024) + '"]}'
        try:
            status, body = c.post("/v1/methods/BuscarFechaServidor", big)
        except Exception as e:  # noqa: BLE001
            return "dropped", type(e).__name__
        finally:
            c.close()
        return status, (body or {}).get("error", {}).get("message", "") if status != 200 else ""
    return at_once(server, 12, one)


def answers(server):
    sql = "SELECT printf('%.*c', 15000000, 'x') FROM GN_DETID LIMIT 4"
    return at_once(server, 16, lambda token, i: statement(server, sql, token))


ATTACKS = {"wide": wide, "distinct": distinct, "bodies": bodies, "answers": answers}


def main():
    names = sys.argv[1:] or list(ATTACKS)
    worst = 0.0
    for name in names:
        server = common.Server()
        try:
            base = peak_mb(server)
            t = time.perf_counter()
            results = ATTACKS[name](server)
            secs = time.perf_counter() - t
            peak = peak_mb(server)
            worst = max(worst, peak)
            alive = statement(server, "SELECT COUNT(*) FROM GN_PPLAD")[0]
            counts = collections.Counter(r[0] for r in results)
            messages = sorted({r[1] for r in results if r[1]})
            print("%-9s %s in %5.1f s; peak RSS %6.0f MB (at start %4.0f MB); then a short statement: %s  %s"
                  % (name, dict(counts), secs, peak, base, alive, messages[:2]))
            sys.stdout.flush()
        finally:
            server.stop()
    print("highest peak %.0f MB: %s" % (worst, "under 1 GB" if worst < 1024 else "OVER 1 GB"))
    return 0 if worst < 1024 else 1


if __name__ == "__main__":
    sys.exit(main())
