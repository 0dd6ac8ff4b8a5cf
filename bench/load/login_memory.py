#!/usr/bin/env python3
"""Peak memory of the server under N logins at once, with the bound on password hashing and
without it (MORVIK_HASH_CONCURRENCY=64). Each argon2id hash takes 64 MiB.

    bench/load/login_memory.py [BUILD_DIR] [N]
"""
import json, os, shutil, subprocess, sys, tempfile, threading, time, urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else 'build'
n = int(sys.argv[2]) if len(sys.argv) > 2 else 32


def measure(limit):
    tmp = tempfile.mkdtemp(prefix='login-memory-')
    env = dict(os.environ, XDG_CONFIG_HOME=tmp + '/cfg', XDG_DATA_HOME=tmp + '/data')
    if limit:
        env['MORVIK_HASH_CONCURRENCY'] = str(limit)
    p = subprocess.Popen([build + '/bin/mgnpplad-server', '--db', tmp + '/demo.db', '--demo', '--port', '0'],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = p.stdout.readline()
        port = int(line.split('://')[1].split(',')[0].rsplit(':', 1)[1])
        pw = [l.split('=', 1)[1].strip() for l in open(tmp + '/cfg/morvik/demo.ini') if l.startswith('password=')][0]
        errors = []

        def login():
            req = urllib.request.Request('http://127.0.0.1:%d/v1/login' % port,
                                         data=json.dumps({'user': 'demo', 'password': pw}).encode())
            try:
                urllib.request.urlopen(req, timeout=60).read()
            except Exception as e:  # counted, not fatal
                errors.append(str(e))

        def status(key):
            return int([l for l in open('/proc/%d/status' % p.pid) if l.startswith(key)][0].split()[1]) // 1024

        before = status('VmRSS')
        threads = [threading.Thread(target=login) for _ in range(n)]
        start = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return before, status('VmHWM'), time.time() - start, len(errors)
    finally:
        p.terminate()
        p.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


bounded = measure(None)
unbounded = measure(64)
for name, (before, peak, secs, errors) in (('bounded (default)', bounded), ('MORVIK_HASH_CONCURRENCY=64', unbounded)):
    print('%-28s %d logins: peak RSS %4d MiB (idle %d MiB), %.1f s, %d errors' % (name, n, peak, before, secs, errors))
print('peak ratio unbounded/bounded: %.2f' % (unbounded[1] / bounded[1]))
