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
