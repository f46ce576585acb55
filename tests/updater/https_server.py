"""A small HTTPS server for the updater's tests.

Usage: https_server.py ROOT CERT KEY PORT_FILE
Serves the routes of ROOT/routes.json (read again for every request):
  {"/path": {"status": 200, "file": "name in ROOT" | "body": "text", "location": "url",
             "length": Content-Length to declare instead of the body's own,
             "stall_after": bytes of the body to send before going silent for a minute,
             "trickle": bytes a second at which to send the body (or its first stall_after bytes)}}
Each request is appended as one JSON line to ROOT/requests.log. The chosen port is
written to PORT_FILE once the server listens.
"""
import http.server
import json
import os
import ssl
import sys
import time

root, cert, key, port_file = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(json.dumps({
                "path": self.path,
                "accept": self.headers.get("Accept"),
                "userAgent": self.headers.get("User-Agent"),
                "headers": sorted(self.headers.keys()),
            }) + "\n")
        with open(os.path.join(root, "routes.json")) as f:
            routes = json.load(f)
        route = routes.get(self.path, {"status": 404, "body": "not found"})
        status = route.get("status", 200)
        if "file" in route:
            with open(os.path.join(root, route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(status)
        if "location" in route:
            self.send_header("Location", route["location"])
        if status == 204:
            self.end_headers()
            return
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        try:
            sent = route.get("stall_after", len(body))
            if "trickle" in route:
                for start in range(0, sent, route["trickle"]):
                    self.wfile.write(body[start:min(start + route["trickle"], sent)])
                    self.wfile.flush()
                    time.sleep(1)
            else:
                self.wfile.write(body[:sent])
                self.wfile.flush()
            if "stall_after" in route:
                time.sleep(60)
                self.close_connection = True
                return
            if "length" in route:
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
