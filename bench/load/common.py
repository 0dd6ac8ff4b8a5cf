"""What the load scripts share: a server process on a scratch database, raw HTTP, RSS."""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("PLANTILLAS_BIN", os.path.join(ROOT, "build", "bin"))


class Server:
    """mgnpplad-server on a fresh SQLite file with the demo data (or on `db`), on a free port."""

    def __init__(self, db=None, args=(), env=None, scratch=None):
        self.scratch = scratch or tempfile.mkdtemp(prefix="plantillas-load-")
        self.env = dict(os.environ, XDG_DATA_HOME=self.scratch, XDG_CONFIG_HOME=self.scratch)
        if env:
            self.env.update(env)
        self.db = db or os.path.join(self.scratch, "load.db")
        cmd = [os.path.join(BIN, "mgnpplad-server"), "--db", self.db, "--demo", "--port", "0", *args]
        self.err = open(os.path.join(self.scratch, "server-%d.log" % time.time_ns()), "w")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.err, env=self.env, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r":(\d+),", line)
        if not m:
            raise RuntimeError("the server did not start: " + line)
        self.port = int(m.group(1))
        self.password = demo_password(self.scratch)

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def kill(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(timeout=30)

    def stop(self):
        self.kill(signal.SIGTERM)
        self.err.close()


def demo_password(scratch):
    path = os.path.join(scratch, "morvik", "demo.ini")
    for _ in range(100):
        if os.path.exists(path):
            break
        time.sleep(0.05)
    with open(path) as f:
        for line in f:
            if line.startswith("password="):
                return line.strip().split("=", 1)[1]
    raise RuntimeError("no demo password in " + path)


class Client:
    """One keep-alive connection, as the module holds one."""

    def __init__(self, port, host="127.0.0.1", timeout=60):
        self.conn = http.client.HTTPConnection(host, port, timeout=timeout)
        self.token = None

    def post(self, path, body, company=None):
        headers = {"Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        if company:
            headers["X-Morvik-Company"] = str(company)
        data = body if isinstance(body, (bytes, str)) else json.dumps(body)
        try:
            self.conn.request("POST", path, data, headers)
            r = self.conn.getresponse()
            text = r.read()
        except (OSError, http.client.HTTPException):
            self.conn.close()
            raise
        return r.status, json.loads(text) if text else None

    def login(self, user, password):
        status, body = self.post("/v1/login", {"user": user, "password": password})
        if status != 200:
            raise RuntimeError("login: %d %s" % (status, body))
        self.token = body["token"]
        return self

    def close(self):
        self.conn.close()


def ping_ms(port, host="127.0.0.1", timeout=30.0):
    """Time of one ping on a fresh connection, connecting included; None when it fails."""
    t = time.perf_counter()
    try:
        s = socket.create_connection((host, port), timeout=timeout)
        s.sendall(b"GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        if not data.startswith(b"HTTP/1.1 200"):
            return None
    except OSError:
        return None
    return (time.perf_counter() - t) * 1000.0


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def source_socket(host, port, source, timeout=10):
    """A connection from another loopback address, to stay within the per-address limit."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((host, port))
    return s


class PgCluster:
    """A PostgreSQL cluster of its own on a free loopback port, max_connections as a site has it."""

    def __init__(self, max_connections=100):
        import pwd
        import shutil
        self.bin = os.environ.get("PLANTILLAS_PG_BIN", "/usr/lib/postgresql/15/bin")
        if not os.path.exists(os.path.join(self.bin, "initdb")):
            raise RuntimeError("no initdb in " + self.bin)
        self.dir = tempfile.mkdtemp(prefix="plantillas-pg-load-")
        self.data = os.path.join(self.dir, "data")
        self.run_as = []
        if os.geteuid() == 0:
            pw = pwd.getpwnam("nobody")
            os.chown(self.dir, pw.pw_uid, pw.pw_gid)
            self.run_as = ["runuser", "-u", "nobody", "--"]
        self._run([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                   "--locale=C.UTF-8"])
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        opts = "-p %d -k %s -c listen_addresses=127.0.0.1 -c max_connections=%d -c fsync=off" % (self.port, self.dir, max_connections)
        self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-o", opts, "-l", os.path.join(self.dir, "log"), "-w", "start"])
        self.psql("CREATE ROLE plantillas LOGIN CREATEROLE")
        self.shutil = shutil

    def _run(self, cmd):
        subprocess.run(self.run_as + cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.dir)

    def psql(self, sql, db="postgres", user="postgres"):
        out = subprocess.run([os.path.join(self.bin, "psql"), "-h", "127.0.0.1", "-p", str(self.port), "-U", user, "-d", db,
                              "-At", "-c", sql], check=True, capture_output=True, text=True)
        return out.stdout.strip()

    def new_database(self, name):
        self.psql("CREATE DATABASE %s OWNER plantillas" % name)
        return "postgresql://plantillas@127.0.0.1:%d/%s" % (self.port, name)

    def stop(self):
        try:
            self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop"])
        finally:
            self.shutil.rmtree(self.dir, ignore_errors=True)


def plain(value):
    """A value as an apply sends it back: a blob left on the server travels as null."""
    if isinstance(value, dict) and "$blob" in value:
        return None
    return value


def templates(client, company=None):
    status, rs = client.post("/v1/providers/DtsPGnPplad/open", {}, company)
    if status != 200:
        raise RuntimeError("open: %d %s" % (status, rs))
    return rs


def rename(client, rs, code, new_name, company=None):
    """A modify of one template's name, matched on what `rs` read. Returns (status, answer, old name)."""
    names = [f["name"] for f in rs["fields"]]
    ci, ni = names.index("COD_PPLA"), names.index("NOM_PPLA")
    row = next(r for r in rs["rows"] if r[ci] == code)
    original = [plain(v) for v in row]
    current = list(original)
    current[ni] = new_name
    body = {"fields": rs["fields"], "changes": [{"kind": "modify", "original": original, "current": current}], "maxErrors": 0}
    status, answer = client.post("/v1/providers/DtsPGnPplad/apply", body, company)
    return status, answer, row[ni]


def note(client, form, key, seq, company=1):
    body = {"fields": [{"name": "COD_EMPR", "type": "smallint"}, {"name": "NOM_FORM", "type": "string", "size": 60},
                       {"name": "VAL_CLAV", "type": "string", "size": 100}, {"name": "SEC_NOTA", "type": "integer"},
                       {"name": "TXT_NOTA", "type": "memo"}],
            "changes": [{"kind": "insert", "current": [company, form, key, seq, "nota de carga"]}], "maxErrors": 0}
    return client.post("/v1/providers/DtsPGnNotas/apply", body)
