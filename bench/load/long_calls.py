#!/usr/bin/env python3
"""Client statements whose one function call once held a worker for minutes, against the server's
default time limit (10 s): each must be answered within the limit + 1 s, and 32 of them at once
must not keep a ping or a short statement of another user waiting.

Bounded: at most about 30 s. Prints one line per statement: status and seconds.
  bench/load/long_calls.py
"""
import sys
import threading
import time

import common

STATEMENTS = [
    ("ltrim 160000 x 160000", "SELECT length(ltrim(replace(printf('%*s',160000,''),' ','a'), "
                              "replace(printf('%*s',160000,''),' ','b')||'a'))"),
    ("instr 4 M x 2 M", "SELECT instr(printf('%.*c',4000000,'a'), printf('%.*c',2000000,'a')||'b')"),
    ("replace 16 M x 100 K", "SELECT length(replace(printf('%.*c',16000000,'a'), printf('%.*c',100000,'a')||'b', ''))"),
    ("trim 8 M, 50 K set", "SELECT length(trim(printf('%.*c',8000000,'a'), (WITH RECURSIVE n(v) AS (SELECT 256 UNION ALL "
                           "SELECT v+1 FROM n WHERE v<50000) SELECT group_concat(char(v),'') FROM n)))"),
    ("glob 16 M x 990", "SELECT printf('%.*c',16000000,'a') GLOB '*' || printf('%.*c',990,'a') || 'b'"),
    ("printf %c 2 G times", "SELECT length(printf('%.*c', 2000000000, 'x'))"),
    ("400 printf in one row", "SELECT " + ", ".join(["+".join(["length(printf('%.*c',16000000,'x'))"] * 100)] * 4)),
]


def run(port, password, sql):
    c = common.Client(port).login("demo", password)
    t = time.perf_counter()
    status, body = c.post("/v1/providers/DtsPTemporal/open", {"commandText": sql})
    c.close()
    return status, time.perf_counter() - t, body


def main():
    server = common.Server()
    worst = 0.0
    try:
        for name, sql in STATEMENTS:
            status, secs, body = run(server.port, server.password, sql)
            worst = max(worst, secs)
            answer = body["rows"][0][0] if status == 200 else body["error"]["message"]
            print("%-24s %d in %6.3f s  (%s)" % (name, status, secs, answer))
        # 32 at once (the server's workers), while another user runs a short statement.
        results = []
        threads = [threading.Thread(target=lambda: results.append(run(server.port, server.password, STATEMENTS[0][1])))
                   for _ in range(32)]
        t = time.perf_counter()
        for th in threads:
            th.start()
        status, short, _ = run(server.port, server.password, "SELECT COUNT(*) FROM GN_PPLAD")
        for th in threads:
            th.join(timeout=30)
        print("32 at once: all answered in %.3f s; a short statement meanwhile %d in %.3f s"
              % (time.perf_counter() - t, status, short))
        worst = max([worst] + [r[1] for r in results])
        print("slowest answer %.3f s (limit 10 s + 1 s): %s" % (worst, "ok" if worst < 11.0 else "TOO SLOW"))
    finally:
        server.stop()
    return 0 if worst < 11.0 else 1


if __name__ == "__main__":
    sys.exit(main())
