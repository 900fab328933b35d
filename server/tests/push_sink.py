#!/usr/bin/env python3
"""An HTTPS receiver of web push messages for the service's tests, on
127.0.0.1. A POST to /hook/NAME is checked as a receiver should check it: the
X-Tolva-Signature header must be "sha256=" and the hex HMAC-SHA256 of
"<X-Tolva-Timestamp>.<body>" keyed with the secret in DIR/secret-NAME, and
the timestamp within five minutes of now. Each request is written to
DIR/NAME/NNNN.json (its headers, body, the TLS server name the client asked
for, and whether it passed) and answered with the status in DIR/status-NAME
(204 when there is none; a 3xx comes with a Location). A request that fails
the check gets 401. Prints the port it listens on, then serves until it is
terminated."""
import argparse
import hashlib
import hmac
import http.server
import json
import os
import ssl
import sys
import threading
import time
import weakref


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    args = ap.parse_args()

    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    server_names = weakref.WeakKeyDictionary()

    def remember_name(sock, name, _ctx):
        server_names[sock] = name

    ctx.sni_callback = remember_name
    lock = threading.Lock()

    def read(name, default=None):
        try:
            with open(os.path.join(args.dir, name), "rb") as f:
                return f.read().strip()
        except FileNotFoundError:
            return default

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_POST(self):
            parts = self.path.split("?")[0].strip("/").split("/")
            if len(parts) != 2 or parts[0] != "hook" or not parts[1].isalnum():
                self.answer(404)
                return
            name = parts[1]
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(min(length, 1 << 20))
            secret = read("secret-" + name, b"")
            stamp = self.headers.get("X-Tolva-Timestamp", "")
            given = self.headers.get("X-Tolva-Signature", "")
            want = "sha256=" + hmac.new(secret, stamp.encode() + b"." + body, hashlib.sha256).hexdigest()
            fresh = stamp.isdigit() and abs(time.time() - int(stamp)) <= 300
            passed = bool(secret) and fresh and hmac.compare_digest(given, want)
            record = {
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "serverName": server_names.get(self.connection),
                "passed": passed,
            }
            folder = os.path.join(args.dir, name)
            with lock:
                os.makedirs(folder, exist_ok=True)
                n = len([f for f in os.listdir(folder) if f.endswith(".json")]) + 1
                path = os.path.join(folder, "%04d.json" % n)
                with open(path + ".part", "w") as f:
                    json.dump(record, f)
                os.rename(path + ".part", path)
            self.answer(int(read("status-" + name, b"204")) if passed else 401)

        def answer(self, status):
            self.send_response(status)
            if 300 <= status < 400:
                self.send_header("Location", "https://127.0.0.1/elsewhere")
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
