#!/usr/bin/python3
"""A stand-in for the cloud and account service, for tests only.

    python3 standin.py --root DIR --port-file F [--request-log FILE] [--parent-pid PID]

Binds 127.0.0.1 on a port the system picks, writes that port to F (through a
rename, so a reader never sees half of it) and serves until it is killed, or
until the process that started it (PID) is gone.

State lies on disk in the library layout, so that tests compare folders byte
for byte:

    {root}/{account}/{library}/log/{device}.jsonl
    {root}/{account}/{library}/blobs/{name}      complete, verified blobs
    {root}/{account}/{library}/partial/{name}    uploads under way

Tokens, sign-in codes, library names and faults live in memory. Routes under
/_fake/ drive the stand-in (no bearer needed):

    POST /_fake/token        {"account"}                 -> {"token"}: a live token
    POST /_fake/account      {"account", "name"?, "limit"?, "destinations"?}
    POST /_fake/authorize    {"account", "deny"?}        who signs in at the next authorize
    POST /_fake/library      {"account", "id", "name"}   the library's name in the account
    POST /_fake/faults       {"path", "method"?, "times"?, "skip"?, "kind", ...}; "times" -1 is
                             for ever; the first "skip" matching requests pass untouched
    POST /_fake/faults/clear
    GET  /_fake/requests     the request log, as a JSON array

Fault kinds, each for the requests whose path matches the regular expression
"path" (re.search on the raw path) and, when given, whose method is "method":

    status       answer "status" with "body" (text sent as it is, or JSON) instead
    drop         read the request, then close without answering; "apply" true
                 carries out the request first
    delay        wait "seconds", then answer as usual
    hang         accept the request and never answer
    cut_body     read only the first "bytes" bytes of the body, then close the
                 connection without answering (a connection lost mid-upload)
    size_header  read answers: "value" null leaves X-Log-Size/X-Blob-Size out,
                 a text replaces it
    not_json     the usual status with a body that is not JSON
    cap          read answers carry at most "bytes" bytes, cut back to a line end
                 unless "midline" is true
    corrupt      blob read answers with their first byte changed
    stale        appends and uploads answer "status" (409 when not given) with
                 the offset sent as "size", and change nothing
    conflict     appends and uploads answer 409 with the size held, and change
                 nothing, whatever the offset
    redirect     answer 307 to the same path on 127.0.0.1:"port"

The request log (JSON lines) records method, path, query, status, body length,
User-Agent and whether the bearer was valid; the token itself is never written.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import secrets
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_LIMIT = 10 * 1024 * 1024 * 1024
SEGMENT = re.compile(r"^[A-Za-z0-9._~%-]+$")
DIGITS = re.compile(r"^[0-9]+$")


class Answer:
    """One answer: status, headers and body bytes."""

    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body
        self.headers = dict(headers or {})

    @staticmethod
    def json(status, value, headers=None):
        answer = Answer(status, json.dumps(value, separators=(",", ":")).encode(), headers)
        answer.headers.setdefault("Content-Type", "application/json")
        return answer


class Drop(Exception):
    """Close the connection without answering."""


class Fault:
    def __init__(self, spec):
        self.spec = spec
        self.path = re.compile(spec.get("path", ""))
        self.method = spec.get("method")
        self.times = int(spec.get("times", 1))
        self.skip = int(spec.get("skip", 0))
        self.kind = spec["kind"]

    def matches(self, method, path):
        return self.times != 0 and (self.method is None or self.method == method) and self.path.search(path)


class State:
    def __init__(self, root, request_log):
        self.root = root
        self.request_log = request_log
        self.lock = threading.RLock()
        self.stopping = threading.Event()
        self.tokens = {}          # token -> account
        self.codes = {}           # code -> {"challenge", "redirect", "account", "used"}
        self.accounts = {}        # account -> {"name", "limit", "destinations"}
        self.library_names = {}   # (account, library) -> name
        self.signs_in = {"account": "reader", "deny": False}
        self.faults = []

    # ---- accounts ------------------------------------------------------------------------

    def account(self, name):
        return self.accounts.setdefault(name, {"name": name.title(), "limit": DEFAULT_LIMIT, "destinations": []})

    def mint_token(self, account):
        self.account(account)
        token = secrets.token_urlsafe(32)
        self.tokens[token] = account
        return token

    # ---- files -----------------------------------------------------------------------------

    def library_folder(self, account, library):
        return os.path.join(self.root, account, library)

    def used(self, account):
        total = 0
        for folder, _, files in os.walk(os.path.join(self.root, account)):
            for name in files:
                total += os.path.getsize(os.path.join(folder, name))
        return total

    def sizes(self, folder, suffix=""):
        out = {}
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(suffix):
                    out[name[: len(name) - len(suffix)] if suffix else name] = os.path.getsize(os.path.join(folder, name))
        return out

    # ---- faults ----------------------------------------------------------------------------

    def take_fault(self, method, path):
        with self.lock:
            for fault in self.faults:
                if fault.matches(method, path):
                    if fault.skip > 0:
                        fault.skip -= 1
                        continue
                    if fault.times > 0:
                        fault.times -= 1
                    return fault
        return None

    def log(self, record):
        with self.lock:
            with open(self.request_log, "a", encoding="utf-8") as out:
                out.write(json.dumps(record, separators=(",", ":")) + "\n")


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def append_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "ab") as out:
        out.write(data)


def read_from(path, offset):
    with open(path, "rb") as source:
        source.seek(offset)
        return source.read()


def b64url_sha256(text):
    return base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes; without this the body waits for
    # the client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True
    server_version = "StandIn/1"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_PUT(self):
        self.serve("PUT")

    def do_DELETE(self):
        self.serve("DELETE")

    # ---- how a request is served -----------------------------------------------------------

    def serve(self, method):
        state = self.server.state
        raw_path, _, query = self.path.partition("?")
        self.query = urllib.parse.parse_qs(query, keep_blank_values=True)
        length = self.headers.get("Content-Length")
        announced = int(length) if length and DIGITS.match(length) else 0
        self.account_of_bearer = self.bearer_account()

        if raw_path.startswith("/_fake/"):
            self.body = self.rfile.read(announced)
            self.send(self.control(method, raw_path))
            return

        fault = state.take_fault(method, raw_path)
        cut = fault is not None and fault.kind == "cut_body"
        if cut:
            # The connection dies part-way through the body: what arrived goes
            # on as a body cut short, and no answer gets back.
            self.body = self.rfile.read(min(announced, int(fault.spec.get("bytes", 0))))
            try:
                self.connection.shutdown(socket.SHUT_RD)
            except OSError:
                pass
        else:
            self.body = self.rfile.read(announced)
        record = {
            "method": method,
            "path": raw_path,
            "query": query,
            "user_agent": self.headers.get("User-Agent", ""),
            "bearer": "valid" if self.account_of_bearer else ("invalid" if self.headers.get("Authorization") else "none"),
            "body_length": len(self.body),
        }
        try:
            if len(self.body) < announced:
                # A body cut short is never applied, as a real server does: a
                # log holding part of a line would stop every later sync.
                self.close_connection = True
                answer = Answer.json(400, {"error": "short body", "announced": announced, "received": len(self.body)})
                if cut:
                    raise Drop()
            else:
                answer = self.faulty(None if cut else fault, method, raw_path)
        except Drop:
            record["status"] = 0
            state.log(record)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        record["status"] = answer.status
        state.log(record)
        self.send(answer)

    def faulty(self, fault, method, path):
        kind = fault.kind if fault else None
        spec = fault.spec if fault else {}
        if kind == "status":
            body = spec.get("body", "")
            if isinstance(body, str):
                return Answer(int(spec["status"]), body.encode(), spec.get("headers"))
            return Answer.json(int(spec["status"]), body, spec.get("headers"))
        if kind == "drop":
            if spec.get("apply"):
                self.route(method, path, None)
            raise Drop()
        if kind == "delay":
            time.sleep(float(spec.get("seconds", 1)))
        if kind == "hang":
            while not self.server.state.stopping.wait(1):
                pass
            raise Drop()
        if kind == "redirect":
            target = "http://127.0.0.1:%d%s" % (int(spec["port"]), self.path)
            return Answer.json(307, {"error": "moved"}, {"Location": target})
        answer = self.route(method, path, fault)
        if kind == "size_header":
            for name in ("X-Log-Size", "X-Blob-Size"):
                if name in answer.headers:
                    if spec.get("value") is None:
                        del answer.headers[name]
                    else:
                        answer.headers[name] = spec["value"]
        elif kind == "not_json":
            answer.body = b"<html>not json</html>"
            answer.headers["Content-Type"] = "text/html"
        return answer

    def send(self, answer):
        self.send_response(answer.status)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer.body)

    def bearer_account(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return None
        with self.server.state.lock:
            return self.server.state.tokens.get(header[len("Bearer "):])

    def json_body(self):
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def offset(self, name="offset"):
        values = self.query.get(name)
        if not values or not DIGITS.match(values[0]):
            return None
        return int(values[0])

    # ---- routes ------------------------------------------------------------------------------

    def route(self, method, path, fault):
        state = self.server.state
        with state.lock:
            if method == "GET" and path == "/account/authorize/":
                return self.authorize()
            if method == "POST" and path == "/api/token/":
                return self.token()
            account = self.account_of_bearer
            if account is None:
                return Answer.json(401, {"error": "unauthorized"})
            if method == "GET" and path == "/api/whoami/":
                return Answer.json(200, {"username": account, "name": state.account(account)["name"]})
            if method == "GET" and path == "/api/destinations/":
                return Answer.json(200, {"destinations": state.account(account)["destinations"]})
            if method == "POST" and path == "/api/sign-out/":
                token = self.headers["Authorization"][len("Bearer "):]
                state.tokens.pop(token, None)
                return Answer.json(200, {})
            if method == "GET" and path == "/api/sync/":
                return self.libraries(account)
            parts = path.split("/")
            # "", "api", "sync", library, ..., ""
            if len(parts) < 5 or parts[:3] != ["", "api", "sync"] or parts[-1] != "":
                return Answer.json(404, {"error": "not found"})
            names = parts[3:-1]
            if not all(SEGMENT.match(n) and n not in (".", "..") for n in names):
                return Answer.json(400, {"error": "bad name"})
            library = names[0]
            if method == "GET" and len(names) == 1:
                return self.summary(account, library)
            if len(names) == 3 and names[1] == "log":
                if method == "POST":
                    return self.append_log(account, library, names[2], fault)
                if method == "GET":
                    return self.read_log(account, library, names[2], fault)
            if len(names) == 3 and names[1] == "blob":
                if method == "POST":
                    return self.upload_blob(account, library, names[2], fault)
                if method == "GET":
                    return self.read_blob(account, library, names[2], fault)
            return Answer.json(404, {"error": "not found"})

    def authorize(self):
        state = self.server.state
        q = {k: v[0] for k, v in self.query.items()}
        redirect = q.get("redirect", "")
        if not redirect:
            return Answer.json(400, {"error": "redirect missing"})
        joiner = "&" if "?" in redirect else "?"
        if state.signs_in.get("deny"):
            target = redirect + joiner + urllib.parse.urlencode({"error": "access_denied", "state": q.get("state", "")})
        else:
            code = secrets.token_urlsafe(16)
            state.codes[code] = {
                "challenge": q.get("challenge", ""),
                "redirect": redirect,
                "account": state.signs_in["account"],
                "used": False,
            }
            target = redirect + joiner + urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
        return Answer(302, b"", {"Location": target})

    def token(self):
        state = self.server.state
        body = self.json_body()
        if body is None or not isinstance(body.get("code"), str) or not isinstance(body.get("verifier"), str):
            return Answer.json(400, {"error": "The sign-in request was not understood."})
        grant = state.codes.get(body["code"])
        if grant is None or grant["used"]:
            return Answer.json(400, {"error": "This sign-in code is not valid any more."})
        grant["used"] = True
        if b64url_sha256(body["verifier"]) != grant["challenge"]:
            return Answer.json(400, {"error": "This sign-in did not start here."})
        return Answer.json(200, {"token": state.mint_token(grant["account"])})

    def libraries(self, account):
        state = self.server.state
        folder = os.path.join(state.root, account)
        out = []
        if os.path.isdir(folder):
            for library in sorted(os.listdir(folder)):
                path = os.path.join(folder, library)
                if not os.path.isdir(path):
                    continue
                size = sum(state.sizes(os.path.join(path, "log")).values()) + sum(
                    state.sizes(os.path.join(path, "blobs")).values())
                out.append({"id": library, "name": state.library_names.get((account, library), "My library"),
                            "bytes": size})
        return Answer.json(200, {"libraries": out})

    def summary(self, account, library):
        state = self.server.state
        folder = state.library_folder(account, library)
        return Answer.json(200, {
            "quota": {"used": state.used(account), "limit": state.account(account)["limit"]},
            "logs": state.sizes(os.path.join(folder, "log"), ".jsonl"),
            "blobs": state.sizes(os.path.join(folder, "blobs")),
        })

    def append_log(self, account, library, device, fault):
        path = os.path.join(self.server.state.library_folder(account, library), "log", device + ".jsonl")
        offset = self.offset()
        if offset is None:
            return Answer.json(400, {"error": "offset missing"})
        held = file_size(path)
        if fault and fault.kind == "stale":
            return Answer.json(int(fault.spec.get("status", 409)), {"size": offset})
        if fault and fault.kind == "conflict":
            return Answer.json(409, {"size": held})
        if offset != held:
            return Answer.json(409, {"size": held})
        append_bytes(path, self.body)
        return Answer.json(200, {"size": held + len(self.body)})

    def read_log(self, account, library, device, fault):
        path = os.path.join(self.server.state.library_folder(account, library), "log", device + ".jsonl")
        offset = self.offset()
        if offset is None:
            return Answer.json(400, {"error": "offset missing"})
        held = file_size(path)
        data = read_from(path, offset) if offset < held else b""
        midline = False
        if fault and fault.kind == "cap":
            data = data[: int(fault.spec["bytes"])]
            midline = bool(fault.spec.get("midline"))
        if not midline:
            data = data[: data.rfind(b"\n") + 1]
        return Answer(200, data, {"X-Log-Size": str(held), "Content-Type": "application/octet-stream"})

    def upload_blob(self, account, library, name, fault):
        state = self.server.state
        folder = state.library_folder(account, library)
        complete = os.path.join(folder, "blobs", name)
        partial = os.path.join(folder, "partial", name)
        offset = self.offset()
        size = self.offset("size")
        if offset is None or size is None:
            return Answer.json(400, {"error": "offset or size missing"})
        final = self.query.get("final", [""])[0] == "1"
        if os.path.isfile(complete):
            return Answer.json(200, {"exists": True})
        used, limit = state.used(account), state.account(account)["limit"]
        if used + len(self.body) > limit:
            return Answer.json(413, {"error": "quota", "used": used, "limit": limit})
        held = file_size(partial)
        if fault and fault.kind == "stale":
            return Answer.json(int(fault.spec.get("status", 409)), {"size": offset})
        if fault and fault.kind == "conflict":
            return Answer.json(409, {"size": held})
        if offset != held:
            return Answer.json(409, {"size": held})
        append_bytes(partial, self.body)
        held += len(self.body)
        if not final:
            return Answer.json(200, {"size": held})
        with open(partial, "rb") as source:
            digest = hashlib.sha256(source.read()).hexdigest()
        if held != size or not name.startswith(digest + "."):
            os.remove(partial)
            return Answer.json(422, {"error": "hash"})
        os.makedirs(os.path.dirname(complete), exist_ok=True)
        os.replace(partial, complete)
        return Answer.json(200, {"size": held})

    def read_blob(self, account, library, name, fault):
        path = os.path.join(self.server.state.library_folder(account, library), "blobs", name)
        offset = self.offset()
        if offset is None:
            return Answer.json(400, {"error": "offset missing"})
        if not os.path.isfile(path):
            return Answer.json(404, {"error": "no such blob"})
        held = file_size(path)
        data = read_from(path, offset) if offset < held else b""
        if fault and fault.kind == "cap":
            data = data[: int(fault.spec["bytes"])]
        if fault and fault.kind == "corrupt" and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        return Answer(200, data, {"X-Blob-Size": str(held), "Content-Type": "application/octet-stream"})

    # ---- control -------------------------------------------------------------------------------

    def control(self, method, path):
        state = self.server.state
        body = self.json_body() or {}
        with state.lock:
            if method == "GET" and path == "/_fake/requests":
                records = []
                if os.path.exists(state.request_log):
                    with open(state.request_log, encoding="utf-8") as source:
                        records = [json.loads(line) for line in source if line.strip()]
                return Answer.json(200, records)
            if method != "POST":
                return Answer.json(404, {"error": "not found"})
            if path == "/_fake/token":
                return Answer.json(200, {"token": state.mint_token(body.get("account", "reader"))})
            if path == "/_fake/account":
                account = state.account(body.get("account", "reader"))
                for key in ("name", "limit", "destinations"):
                    if key in body:
                        account[key] = body[key]
                return Answer.json(200, {})
            if path == "/_fake/authorize":
                state.signs_in = {"account": body.get("account", "reader"), "deny": bool(body.get("deny"))}
                return Answer.json(200, {})
            if path == "/_fake/library":
                state.library_names[(body["account"], body["id"])] = body["name"]
                return Answer.json(200, {})
            if path == "/_fake/faults":
                try:
                    state.faults.append(Fault(body))
                except (KeyError, re.error, ValueError) as problem:
                    return Answer.json(400, {"error": str(problem)})
                return Answer.json(200, {})
            if path == "/_fake/faults/clear":
                state.faults = []
                return Answer.json(200, {})
        return Answer.json(404, {"error": "not found"})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def end_with_parent(parent):
    """Ends this process when the test that started it is gone, even if that
    test crashed before it could stop it. The parent's pid comes from the
    parent itself: one that ended before this process looked would otherwise
    go unnoticed."""
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--request-log")
    parser.add_argument("--parent-pid", type=int, help="the process whose end ends this one (default: the parent)")
    args = parser.parse_args(argv)
    os.makedirs(args.root, exist_ok=True)
    request_log = args.request_log or os.path.join(os.path.dirname(os.path.abspath(args.port_file)),
                                                   "requests.jsonl")
    parent = args.parent_pid if args.parent_pid is not None else os.getppid()
    threading.Thread(target=end_with_parent, args=(parent,), daemon=True).start()
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.root, request_log)
    temporary = args.port_file + ".part"
    with open(temporary, "w", encoding="ascii") as out:
        out.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever(poll_interval=0.05)
    finally:
        server.state.stopping.set()


if __name__ == "__main__":
    main(sys.argv[1:])
