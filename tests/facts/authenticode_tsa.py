#!/usr/bin/python3
"""A loopback Authenticode (PKCS#9 counter-signature) timestamp server for test fixtures.

The legacy request is base64 DER of SEQUENCE { OID 1.3.6.1.4.1.311.3.2.1, SEQUENCE { OID data,
[0] { OCTET STRING stamped-signature } } }; the reply is base64 DER of a PKCS#7 SignedData whose
signer signs the stamped signature's bytes, which the signing tool then takes as the
counter-signature. openssl does the signing. Prints the port, serves until killed.
usage: authenticode_tsa.py TSA_CERT TSA_KEY EXTRA_CERTS WORKDIR
"""
import base64
import http.server
import os
import subprocess
import sys

cert, key, extra, work = sys.argv[1:5]


def last_octet_string(der):
    """The contents of the last OCTET STRING (tag 04) reached by walking constructed values."""
    found = None

    def walk(data):
        nonlocal found
        i = 0
        while i + 2 <= len(data):
            tag = data[i]
            length = data[i + 1]
            i += 2
            if length & 0x80:
                n = length & 0x7F
                length = int.from_bytes(data[i:i + n], "big")
                i += n
            value = data[i:i + length]
            if tag == 0x04:
                found = value
            elif tag & 0x20:
                walk(value)
            i += length

    walk(der)
    return found


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        stamped = last_octet_string(base64.b64decode(body))
        data = os.path.join(work, "tsa-request.bin")
        with open(data, "wb") as f:
            f.write(stamped)
        reply = subprocess.run(
            ["openssl", "smime", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256", "-in", data,
             "-signer", cert, "-inkey", key, "-certfile", extra, "-outform", "DER"],
            capture_output=True, check=True).stdout
        answer = base64.b64encode(reply)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
