#!/usr/bin/env python3
# A serial server that accepts connections on 127.0.0.1 and never says a
# word, for the scripts that drive a window: prints the port it listens on,
# then holds every connection until it is ended.
import socket
import sys

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
held = []
while True:
    held.append(server.accept()[0])
