#!/usr/bin/env python3
"""Runs a Windows test program under Wine beside two loopback HTTPS servers for "localhost".

The first server's certificate is issued by a throwaway authority that the test program trusts
(its DER bytes in TARVOK_TEST_CA, Base64); the second's by one that nobody trusts. Ports in
TARVOK_TEST_HTTPS_PORT and TARVOK_TEST_UNTRUSTED_PORT.

Paths served:
  /bytes/N          N bytes (byte i is i % 251) with their Content-Length
  /chunked/N        the same bytes in chunked encoding, no length
  /hops/K           K redirects, each to a relative address, then /bytes/16
  /to?u=URL         a redirect to URL
  /status/N         an empty answer with status N
  /stall            announces 1000 bytes, sends 10 and then nothing
  /slow/N           N bytes, one every 50 ms
  /headers          the request's User-Agent and Accept, a line each
  /files/NAME       the file NAME of the directory TARVOK_TEST_FILES (a Unix path) that the test
                    program writes to

Usage: https_fixture.py [--trust TRUSTER...] -- PROGRAM [ARGS...]

TRUSTER (trust_authority.exe under Wine) adds the first authority to the machine's Root store
before PROGRAM runs, and takes it out afterwards.
"""
import base64
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

stopping = threading.Event()
files_dir = ""


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        try:
            if parts[0] == "bytes":
                self.answer(200, pattern(int(parts[1])))
            elif parts[0] == "chunked":
                body = pattern(int(parts[1]))
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(body), 1000):
                    piece = body[i:i + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            elif parts[0] == "hops":
                left = int(parts[1])
                target = "%d" % (left - 1) if left > 1 else "/bytes/16"
                self.answer(302, headers=[("Location", target)])
            elif parts[0] == "to":
                target = urllib.parse.parse_qs(url.query)["u"][0]
                self.answer(302, headers=[("Location", target)])
            elif parts[0] == "status":
                self.answer(int(parts[1]))
            elif parts[0] == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(pattern(10))
                self.wfile.flush()
                stopping.wait(120)
                self.close_connection = True
            elif parts[0] == "slow":
                n = int(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                for b in pattern(n):
                    if stopping.wait(0.05):
                        break
                    self.wfile.write(bytes([b]))
                    self.wfile.flush()
            elif parts[0] == "files" and len(parts) == 2 and parts[1] not in ("", ".", ".."):
                try:
                    with open(os.path.join(files_dir, parts[1]), "rb") as f:
                        self.answer(200, f.read())
                except FileNotFoundError:
                    self.answer(404)
            elif parts[0] == "headers":
                text = "%s\n%s\n" % (self.headers.get("User-Agent"), self.headers.get("Accept"))
                self.answer(200, text.encode())
            else:
                self.answer(404)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_authority(dir, name):
    """A CA and a certificate it issued for localhost; returns (ca.der, cert.pem, key.pem)."""
    with open(os.path.join(dir, name + ".ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", name + "-ca.key", "-out", name + "-ca.pem", "-days",
            "2", "-subj", "/CN=throwaway " + name + " authority", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign", cwd=dir)
    openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=localhost",
            cwd=dir)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", name + "-ca.pem", "-CAkey",
            name + "-ca.key", "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out",
            name + ".pem", cwd=dir)
    openssl("x509", "-in", name + "-ca.pem", "-outform", "DER", "-out", name + "-ca.der", cwd=dir)
    with open(os.path.join(dir, name + "-ca.der"), "rb") as f:
        der = f.read()
    return der, os.path.join(dir, name + ".pem"), os.path.join(dir, name + ".key")


def serve(cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    global files_dir
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    program = sys.argv[split + 1:]
    truster = sys.argv[2:split] if sys.argv[1:2] == ["--trust"] else []
    dir = tempfile.mkdtemp(prefix="wine-https-")
    try:
        trusted_der, cert, key = make_authority(dir, "trusted")
        _, other_cert, other_key = make_authority(dir, "untrusted")
        files_dir = os.path.join(dir, "files")
        os.mkdir(files_dir)
        trusted = serve(cert, key)
        untrusted = serve(other_cert, other_key)
        env = dict(os.environ)
        env["TARVOK_TEST_CA"] = base64.b64encode(trusted_der).decode()
        env["TARVOK_TEST_HTTPS_PORT"] = str(trusted.server_address[1])
        env["TARVOK_TEST_UNTRUSTED_PORT"] = str(untrusted.server_address[1])
        env["TARVOK_TEST_FILES"] = files_dir
        if truster and subprocess.run(truster, env=env).returncode != 0:
            sys.exit("https_fixture: the authority could not be trusted")
        try:
            status = subprocess.run(program, env=env).returncode
        finally:
            if truster:
                subprocess.run(truster + ["remove"], env=env)
        stopping.set()
        trusted.shutdown()
        untrusted.shutdown()
        return status
    finally:
        shutil.rmtree(dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
