#!/usr/bin/python3
# A local server whose stub predates IEmailVerifier2: it activates, answers
# get_Status (slot 9) with 3 and every other slot, QueryInterface's slot 0
# included, with RPC_S_PROCNUM_OUT_OF_RANGE, until the client hangs up.
import socket, struct

sock = socket.socket(fileno=3)


def receive(n):
    data = b""
    while len(data) < n:
        more = sock.recv(n - len(data))
        if not more:
            raise SystemExit(0)
        data += more
    return data


def request():
    return receive(struct.unpack("<I", receive(4))[0])


request()
sock.sendall(struct.pack("<Ii", 4, 0))  # activation: S_OK
while True:
    slot = struct.unpack("<I", request()[:4])[0]
    if slot == 9:
        sock.sendall(struct.pack("<Iii", 8, 0, 3))
    else:
        sock.sendall(struct.pack("<IL", 4, 0x800706D1))
