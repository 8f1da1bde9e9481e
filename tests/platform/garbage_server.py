#!/usr/bin/python3
# A local server that activates properly, then answers the first call with a
# reply that claims far more data than any message may hold.
import os, socket, struct, sys

sock = socket.socket(fileno=3)
length = struct.unpack("<I", sock.recv(4))[0]
sock.recv(length)
sock.sendall(struct.pack("<Ii", 4, 0))  # activation: S_OK
length = struct.unpack("<I", sock.recv(4))[0]
sock.recv(length)
sock.sendall(struct.pack("<I", 0xFFFFFFF0) + b"junk")
sock.recv(1)  # wait until the client hangs up
