#!/usr/bin/env python3
"""HTTPS fixture server for update tests, on 127.0.0.1 with a certificate made by the test.

Usage: https_server.py WORK. Reads WORK/server.pem and WORK/server.key, writes the chosen port
to WORK/port once it listens. Each request looks its path (with query) up in WORK/routes.json,
{"/path": {"status": 200, "file": "bodies/1", "location": "https://..."}}, read afresh every
time, and is logged as one JSON line (scheme, path, accept, user_agent) to WORK/requests.log.
A route's "location" becomes the Location header; a route with "stall" set answers nothing and
holds the connection open. Unknown paths answer 404. The same routes are served over plain
HTTP on a second port, written to WORK/http_port before WORK/port.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

work = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    scheme = "https"

    def do_GET(self):
        with open(os.path.join(work, "requests.log"), "a") as log:
            log.write(json.dumps({"scheme": self.scheme,
                                  "path": self.path,
                                  "accept": self.headers.get("Accept", ""),
                                  "user_agent": self.headers.get("User-Agent", "")}) + "\n")
        try:
            with open(os.path.join(work, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is not None and route.get("stall"):
            while True:
                time.sleep(3600)  # a daemon thread: it ends with the server
        if route is None:
            status, body = 404, b"not found"
        else:
            status = route["status"]
            with open(os.path.join(work, route["file"]), "rb") as f:
                body = f.read()
        self.send_response(status)
        if route is not None and "location" in route:
            self.send_header("Location", route["location"])
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.end_headers()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate end the handshake; that is expected


class PlainHandler(Handler):
    scheme = "http"


plain = Server(("127.0.0.1", 0), PlainHandler)
with open(os.path.join(work, "http_port"), "w") as f:
    f.write(str(plain.server_address[1]))
threading.Thread(target=plain.serve_forever, daemon=True).start()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
server = Server(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
