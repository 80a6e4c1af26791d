#!/usr/bin/env python3
"""An outside TLS 1.2 server for the Windows TLS engine's client test: serves
one connection with the certificate and key given, sends each line back
reversed, and prints its port first.
    tls_line_reverser.py CERT.pem KEY.pem"""
import socket
import ssl
import sys

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.minimum_version = ssl.TLSVersion.TLSv1_2
context.maximum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
listener.close()
with context.wrap_socket(connection, server_side=True) as tls:
    stream = tls.makefile("rwb")
    for line in stream:
        stream.write(line.rstrip(b"\n")[::-1] + b"\n")
        stream.flush()
