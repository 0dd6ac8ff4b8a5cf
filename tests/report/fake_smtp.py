# A one-connection SMTP server for the mail tests: prints its port, writes what it receives.
import socket
import sys

srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
srv.settimeout(30)
conn, _ = srv.accept()
reader = conn.makefile("rb")
log = open(sys.argv[1], "wb")


def send(line):
    conn.sendall(line.encode() + b"\r\n")


send("220 prueba")
while True:
    line = reader.readline()
    if not line:
        break
    log.write(line)
    cmd = line.strip().upper()
    if cmd.startswith(b"EHLO"):
        send("250-prueba")
        send("250 SIZE 10000000")
    elif cmd.startswith(b"HELO") or cmd.startswith(b"MAIL") or cmd.startswith(b"RCPT"):
        send("250 ok")
    elif cmd == b"DATA":
        send("354 adelante")
        while True:
            data = reader.readline()
            log.write(data)
            if data in (b".\r\n", b""):
                break
        send("250 recibido")
    elif cmd == b"QUIT":
        send("221 adios")
        break
    else:
        send("502 no")
log.close()
