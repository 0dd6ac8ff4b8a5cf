#!/usr/bin/env python3
"""A server whose SQLite file fills its disk: writes answer 507 "sin espacio en disco", logins say
so too, reads go on, and after space is freed writes work again. Needs root (a small tmpfs is
mounted for the database). Bounded: a few seconds.
  bench/load/full_disk.py
"""
import os
import subprocess
import tempfile

import common


def main():
    if os.geteuid() != 0:
        print("full_disk.py: needs root to mount a small tmpfs; skipped")
        return 0
    mnt = tempfile.mkdtemp(prefix="plantillas-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mnt], check=True)
    server = None
    try:
        server = common.Server(db=os.path.join(mnt, "lleno.db"))
        c = common.Client(server.port).login("demo", server.password)
        # Fill the disk around the database.
        with open(os.path.join(mnt, "relleno"), "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        statuses = []
        for i in range(40):
            s, b = common.note(c, "FrmLleno", "k", i)
            statuses.append(s)
            if s != 200:
                message = b["error"]["message"] if b and "error" in b else b
                break
        read, _ = c.post("/v1/providers/DtsPGnPplad/open", {})
        login = common.Client(server.port)
        ls, lb = login.post("/v1/login", {"user": "demo", "password": server.password})
        print("writes until the disk was full: %d, then %d: %s" % (statuses.count(200), statuses[-1], message))
        print("a read meanwhile: %d; a login meanwhile: %d %s" % (read, ls, (lb or {}).get("error", {}).get("message", "")))
        os.remove(os.path.join(mnt, "relleno"))
        s, _ = common.note(c, "FrmLleno", "k", 1000)
        print("a write after space was freed: %d" % s)
        return 0 if statuses[-1] == 507 and read == 200 and s == 200 else 1
    finally:
        if server:
            server.stop()
        subprocess.run(["umount", mnt], check=False)
        os.rmdir(mnt)


if __name__ == "__main__":
    raise SystemExit(main())
