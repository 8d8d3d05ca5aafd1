"""A small stand-in for the citation service: answers what a test sets and
keeps the requests it was sent."""

import http.server
import json
import threading


class StandIn:
    def __init__(self):
        self.requests = []
        self.status = 200
        self.body = b"{}"
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                stand_in.requests.append({
                    "method": self.command, "path": self.path,
                    "headers": dict(self.headers.items()),
                    "body": self.rfile.read(length)})
                self.send_response(stand_in.status)
                self.send_header("Content-Length", str(len(stand_in.body)))
                self.end_headers()
                self.wfile.write(stand_in.body)

            do_GET = do_POST = _answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def answer(self, status, body):
        self.status = status
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")

    def close(self):
        self.server.shutdown()
        self.server.server_close()
