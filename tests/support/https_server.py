#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for tests.

GET serves files below --root (404 when missing). Every request (method, path,
headers, body as latin-1 text) is appended to --log as one JSON line. A file
<path>.status next to a served file overrides the status code. Prints the port
on the first line of standard output, then serves until killed.
"""
import argparse
import http.server
import json
import os
import shutil
import ssl


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--plain", action="store_true", help="serve without TLS")
    args = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def record(self, body):
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({
                    "method": self.command,
                    "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("latin-1"),
                }) + "\n")

        def reply(self, status, data):
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self.record(b"")
            rel = self.path.split("?", 1)[0].lstrip("/")
            full = os.path.realpath(os.path.join(args.root, rel))
            if not full.startswith(os.path.realpath(args.root) + os.sep) or not os.path.isfile(full):
                self.reply(404, b"not found")
                return
            status = 200
            if os.path.isfile(full + ".status"):
                status = int(open(full + ".status").read().strip())
            # Streamed, so that large (sparse) bodies cost the server no memory.
            self.send_response(status)
            self.send_header("Content-Length", str(os.path.getsize(full)))
            self.end_headers()
            with open(full, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(n) if n else b""
            self.record(body)
            self.reply(200, b"{\"status\":1}")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if not args.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
