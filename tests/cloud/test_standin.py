"""The stand-in cloud's own rules, checked over real sockets on 127.0.0.1."""

import base64
import hashlib
import http.client
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin.py")
DEVICE = "0123456789ab"


def sha(data):
    return hashlib.sha256(data).hexdigest()


class StandIn:
    """One stand-in process in a temporary folder, ended by its pid."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="standin-test-")
        self.root = os.path.join(self.folder, "root")
        port_file = os.path.join(self.folder, "port")
        self.request_log = os.path.join(self.folder, "requests.jsonl")
        self.process = subprocess.Popen([sys.executable, STANDIN, "--root", self.root, "--port-file", port_file,
                                         "--request-log", self.request_log, "--parent-pid", str(os.getpid())])
        while not os.path.exists(port_file):
            if self.process.poll() is not None:
                raise RuntimeError("the stand-in ended before it served")
            time.sleep(0.01)
        with open(port_file, encoding="ascii") as source:
            self.port = int(source.read())

    def stop(self):
        os.kill(self.process.pid, signal.SIGTERM)
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def call(self, method, path, body=None, token=None, headers=None, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        sent = dict(headers or {})
        if token is not None:
            sent["Authorization"] = "Bearer " + token
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        try:
            connection.request(method, path, body=body, headers=sent)
            answer = connection.getresponse()
            data = answer.read()
        finally:
            connection.close()
        return answer.status, dict(answer.getheaders()), data

    def control(self, path, body=None):
        status, _, data = self.call("POST", "/_fake/" + path, body or {})
        assert status == 200, data
        return json.loads(data)

    def token(self, account="reader"):
        return self.control("token", {"account": account})["token"]

    def fault(self, **spec):
        self.control("faults", spec)


class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = StandIn()

    @classmethod
    def tearDownClass(cls):
        cls.cloud.stop()

    def setUp(self):
        self.cloud.control("faults/clear")
        # Each test has an account of its own.
        self.account = "acct" + secrets.token_hex(4)
        self.bearer = self.cloud.token(self.account)
        self.lib = "LIB" + secrets.token_hex(6).upper()
        self.prefix = "/api/sync/%s/" % self.lib

    def sync(self, method, path, body=None, token="own"):
        return self.cloud.call(method, self.prefix + path, body, self.bearer if token == "own" else token)

    def json_of(self, data):
        return json.loads(data)

    def library_file(self, *parts):
        return os.path.join(self.cloud.root, self.account, self.lib, *parts)


class Logs(StandInTest):
    def test_append_only_at_the_length_held(self):
        cases = [
            # offset, body, status, size answered, bytes held afterwards
            (0, b"a\n", 200, 2, b"a\n"),
            (0, b"b\n", 409, 2, b"a\n"),
            (5, b"b\n", 409, 2, b"a\n"),
            (2, b"bb\n", 200, 5, b"a\nbb\n"),
        ]
        for offset, body, status, size, held in cases:
            with self.subTest(offset=offset, body=body):
                got, _, data = self.sync("POST", "log/%s/?offset=%d" % (DEVICE, offset), body)
                self.assertEqual(got, status)
                self.assertEqual(self.json_of(data), {"size": size})
                with open(self.library_file("log", DEVICE + ".jsonl"), "rb") as source:
                    self.assertEqual(source.read(), held)

    def test_reads_are_cut_at_line_ends(self):
        os.makedirs(self.library_file("log"))
        with open(self.library_file("log", DEVICE + ".jsonl"), "wb") as out:
            out.write(b"a\nbb\nccc")
        cases = [(0, b"a\nbb\n"), (2, b"bb\n"), (3, b"b\n"), (5, b""), (8, b""), (100, b"")]
        for offset, expected in cases:
            with self.subTest(offset=offset):
                status, headers, data = self.sync("GET", "log/%s/?offset=%d" % (DEVICE, offset))
                self.assertEqual(status, 200)
                self.assertEqual(headers["X-Log-Size"], "8")
                self.assertEqual(data, expected)

    def test_a_missing_or_bad_offset_is_refused(self):
        for query in ("", "?offset=", "?offset=-1", "?offset=1.5"):
            with self.subTest(query=query):
                status, _, _ = self.sync("POST", "log/%s/%s" % (DEVICE, query), b"a\n")
                self.assertEqual(status, 400)
        self.assertFalse(os.path.exists(self.library_file()))

    def test_names_that_would_leave_the_library_are_refused(self):
        for path in ("log/../?offset=0", "log/./?offset=0", "../x/log/a/?offset=0"):
            with self.subTest(path=path):
                status, _, _ = self.sync("POST", path, b"a\n")
                self.assertIn(status, (400, 404))
        # A percent-encoded id is a name of its own, never decoded into another path.
        status, _, _ = self.cloud.call("POST", "/api/sync/%2e%2e/log/" + DEVICE + "/?offset=0", b"a\n", self.bearer)
        self.assertEqual(status, 200)
        self.assertTrue(os.path.isfile(os.path.join(self.cloud.root, self.account, "%2e%2e", "log",
                                                    DEVICE + ".jsonl")))


class Blobs(StandInTest):
    def upload(self, name, offset, size, body, final=False):
        query = "?offset=%d&size=%d%s" % (offset, size, "&final=1" if final else "")
        status, _, data = self.sync("POST", "blob/%s/%s" % (name, query), body)
        return status, self.json_of(data)

    def summary(self):
        status, _, data = self.sync("GET", "")
        self.assertEqual(status, 200)
        return self.json_of(data)

    def test_the_checks_come_in_order(self):
        data = b"0123456789"
        name = sha(data) + ".pdf"
        self.assertEqual(self.upload(name, 0, 10, data[:4]), (200, {"size": 4}))
        # A wrong offset, within the quota.
        self.assertEqual(self.upload(name, 2, 10, data[2:6]), (409, {"size": 4}))
        # Over the quota comes before the offset.
        used = self.summary()["quota"]["used"]
        self.cloud.control("account", {"account": self.account, "limit": used + 3})
        self.assertEqual(self.upload(name, 2, 10, data[2:6]),
                         (413, {"error": "quota", "used": used, "limit": used + 3}))
        self.cloud.control("account", {"account": self.account, "limit": 10 ** 9})
        self.assertEqual(self.upload(name, 4, 10, data[4:], final=True), (200, {"size": 10}))
        # A complete blob comes before everything.
        self.cloud.control("account", {"account": self.account, "limit": 0})
        self.assertEqual(self.upload(name, 7, 10, b"xyz"), (200, {"exists": True}))
        self.assertEqual(self.summary()["blobs"], {name: 10})
        self.assertFalse(os.path.exists(self.library_file("partial", name)))

    def test_a_final_chunk_that_does_not_match_the_name_is_discarded(self):
        data = b"contents"
        cases = [
            ("another hash", sha(b"other") + ".pdf", len(data)),
            ("another size", sha(data) + ".pdf", len(data) + 1),
        ]
        for what, name, size in cases:
            with self.subTest(what):
                self.assertEqual(self.upload(name, 0, size, data, final=True), (422, {"error": "hash"}))
                self.assertNotIn(name, self.summary()["blobs"])
                self.assertFalse(os.path.exists(self.library_file("partial", name)))
                self.assertFalse(os.path.exists(self.library_file("blobs", name)))

    def test_only_complete_blobs_are_served(self):
        data = b"abcdef"
        name = sha(data) + ".txt"
        self.upload(name, 0, 6, data[:3])
        status, _, _ = self.sync("GET", "blob/%s/?offset=0" % name)
        self.assertEqual(status, 404)
        self.upload(name, 3, 6, data[3:], final=True)
        for offset, expected in ((0, data), (4, b"ef"), (6, b""), (9, b"")):
            with self.subTest(offset=offset):
                status, headers, body = self.sync("GET", "blob/%s/?offset=%d" % (name, offset))
                self.assertEqual((status, headers["X-Blob-Size"], body), (200, "6", expected))


class Libraries(StandInTest):
    def test_an_unknown_library_has_an_empty_summary(self):
        status, _, data = self.sync("GET", "")
        self.assertEqual(status, 200)
        summary = json.loads(data)
        self.assertEqual(summary["logs"], {})
        self.assertEqual(summary["blobs"], {})
        self.assertEqual(set(summary["quota"]), {"used", "limit"})
        self.assertFalse(os.path.exists(self.library_file()))

    def test_a_library_comes_into_being_at_its_first_write(self):
        status, _, data = self.cloud.call("GET", "/api/sync/", token=self.bearer)
        self.assertEqual((status, json.loads(data)), (200, {"libraries": []}))
        second = "ZZ" + self.lib
        self.cloud.control("library", {"account": self.account, "id": self.lib, "name": "Thesis"})
        for lib in (second, self.lib):
            self.cloud.call("POST", "/api/sync/%s/log/%s/?offset=0" % (lib, DEVICE), b"line\n", self.bearer)
        status, _, data = self.cloud.call("GET", "/api/sync/", token=self.bearer)
        self.assertEqual(json.loads(data), {"libraries": [
            {"id": self.lib, "name": "Thesis", "bytes": 5},
            {"id": second, "name": "My library", "bytes": 5},
        ]})
        # Another account sees none of them.
        status, _, data = self.cloud.call("GET", "/api/sync/", token=self.cloud.token("someone-else"))
        self.assertEqual(json.loads(data), {"libraries": []})


class Account(StandInTest):
    def authorize(self, challenge, state="st4te"):
        query = urllib.parse.urlencode({"redirect": "http://127.0.0.1:9/callback", "device": "desk",
                                        "app": "cite", "challenge": challenge, "state": state})
        status, headers, _ = self.cloud.call("GET", "/account/authorize/?" + query)
        self.assertEqual(status, 302)
        location = urllib.parse.urlsplit(headers["Location"])
        self.assertEqual(location.netloc, "127.0.0.1:9")
        self.assertEqual(location.path, "/callback")
        return dict(urllib.parse.parse_qsl(location.query))

    def exchange(self, code, verifier):
        status, _, data = self.cloud.call("POST", "/api/token/", {"code": code, "verifier": verifier},
                                          headers={"Content-Type": "application/json"})
        return status, json.loads(data)

    def test_codes_are_single_use_and_bound_to_the_challenge(self):
        self.cloud.control("authorize", {"account": self.account})
        verifier = base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()

        wrong = self.authorize(challenge)
        self.assertEqual(wrong["state"], "st4te")
        self.assertEqual(self.exchange(wrong["code"], verifier + "x")[0], 400)

        granted = self.authorize(challenge)
        status, body = self.exchange(granted["code"], verifier)
        self.assertEqual(status, 200)
        token = body["token"]
        self.assertTrue(token and all(33 <= ord(c) <= 126 for c in token))
        self.assertEqual(self.exchange(granted["code"], verifier)[0], 400)
        self.assertEqual(self.exchange("never-issued", verifier)[0], 400)
        self.assertIn("error", self.exchange("never-issued", verifier)[1])

        status, _, data = self.cloud.call("GET", "/api/whoami/", token=token)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(data)["username"], self.account)
        self.assertIn("name", json.loads(data))

    def test_a_denied_sign_in_comes_back_with_an_error(self):
        self.cloud.control("authorize", {"account": self.account, "deny": True})
        back = self.authorize("c")
        self.assertEqual(back, {"error": "access_denied", "state": "st4te"})

    def test_signing_out_revokes_the_token(self):
        self.assertEqual(self.cloud.call("GET", "/api/whoami/", token=self.bearer)[0], 200)
        self.assertEqual(self.cloud.call("GET", "/api/destinations/", token=self.bearer)[0], 200)
        self.assertEqual(self.cloud.call("POST", "/api/sign-out/", token=self.bearer)[0], 200)
        for method, path in (("GET", "/api/whoami/"), ("GET", "/api/destinations/"), ("GET", "/api/sync/"),
                             ("GET", self.prefix)):
            with self.subTest(path=path):
                self.assertEqual(self.cloud.call(method, path, token=self.bearer)[0], 401)

    def test_every_sync_route_needs_a_live_bearer(self):
        routes = [("GET", ""), ("GET", "log/%s/?offset=0" % DEVICE), ("POST", "log/%s/?offset=0" % DEVICE),
                  ("GET", "blob/%s.pdf/?offset=0" % ("0" * 64)),
                  ("POST", "blob/%s.pdf/?offset=0&size=1&final=1" % ("0" * 64))]
        for token in (None, "not-a-token"):
            for method, path in routes:
                with self.subTest(token=token, path=path):
                    self.assertEqual(self.sync(method, path, b"x\n", token=token)[0], 401)
        self.assertFalse(os.path.exists(self.library_file()))


class Faults(StandInTest):
    def put_log(self, data=b"one\ntwo\nthree\n"):
        self.assertEqual(self.sync("POST", "log/%s/?offset=0" % DEVICE, data)[0], 200)

    def log_bytes(self):
        path = self.library_file("log", DEVICE + ".jsonl")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as source:
            return source.read()

    def test_a_fault_lasts_as_often_as_told(self):
        self.put_log()
        self.cloud.fault(path="/log/", method="GET", kind="status", status=503, body="busy", times=2)
        got = [self.sync("GET", "log/%s/?offset=0" % DEVICE)[0] for _ in range(3)]
        self.assertEqual(got, [503, 503, 200])
        # Only requests of that method.
        self.cloud.fault(path="/log/", method="POST", kind="status", status=500, body={"error": "x"}, times=-1)
        self.assertEqual(self.sync("GET", "log/%s/?offset=0" % DEVICE)[0], 200)
        for _ in range(3):
            self.assertEqual(self.sync("POST", "log/%s/?offset=14" % DEVICE, b"x\n")[:1], (500,))

    def test_a_fault_can_let_requests_pass_first(self):
        self.put_log()
        self.cloud.fault(path="/log/", kind="status", status=500, body="", skip=2)
        got = [self.sync("GET", "log/%s/?offset=0" % DEVICE)[0] for _ in range(4)]
        self.assertEqual(got, [200, 200, 500, 200])

    def test_dropped_connections_with_and_without_the_write(self):
        for apply, held in ((False, b""), (True, b"a\n")):
            with self.subTest(apply=apply):
                self.lib = "LIB" + secrets.token_hex(6).upper()
                self.prefix = "/api/sync/%s/" % self.lib
                self.cloud.fault(path="/log/", kind="drop", apply=apply)
                with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                    self.sync("POST", "log/%s/?offset=0" % DEVICE, b"a\n")
                self.assertEqual(self.log_bytes(), held)

    def test_a_delay_still_answers(self):
        self.put_log()
        self.cloud.fault(path="/log/", kind="delay", seconds=0.05)
        status, _, data = self.sync("GET", "log/%s/?offset=0" % DEVICE)
        self.assertEqual((status, data), (200, b"one\ntwo\nthree\n"))

    def test_a_request_that_is_never_answered(self):
        self.cloud.fault(path="^" + self.prefix + "$", kind="hang")
        with self.assertRaises(socket.timeout):
            self.cloud.call("GET", self.prefix, token=self.bearer, timeout=0.3)
        # The stand-in goes on serving others meanwhile.
        self.assertEqual(self.sync("GET", "")[0], 200)

    def test_size_headers(self):
        self.put_log()
        data = b"blob!"
        name = sha(data) + ".bin"
        self.sync("POST", "blob/%s/?offset=0&size=5&final=1" % name, data)
        for value in (None, "12 ", "-3", "+14"):
            for path, header in (("log/%s/?offset=0" % DEVICE, "X-Log-Size"), ("blob/%s/?offset=0" % name,
                                                                               "X-Blob-Size")):
                with self.subTest(value=value, header=header):
                    self.cloud.fault(path="/(log|blob)/", kind="size_header", value=value)
                    status, headers, _ = self.sync("GET", path)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get(header), value)

    def test_a_body_that_is_not_json(self):
        self.cloud.fault(path="^" + self.prefix + "$", kind="not_json")
        status, _, data = self.sync("GET", "")
        self.assertEqual(status, 200)
        with self.assertRaises(ValueError):
            json.loads(data)

    def test_capped_reads(self):
        self.put_log()
        cases = [({"bytes": 6}, b"one\n"), ({"bytes": 6, "midline": True}, b"one\ntw"), ({"bytes": 2}, b"")]
        for spec, expected in cases:
            with self.subTest(spec=spec):
                self.cloud.fault(path="/log/", kind="cap", **spec)
                status, headers, data = self.sync("GET", "log/%s/?offset=0" % DEVICE)
                self.assertEqual((status, headers["X-Log-Size"], data), (200, "14", expected))
        data = b"0123456789"
        name = sha(data) + ".bin"
        self.sync("POST", "blob/%s/?offset=0&size=10&final=1" % name, data)
        self.cloud.fault(path="/blob/", kind="cap", bytes=4)
        self.assertEqual(self.sync("GET", "blob/%s/?offset=2" % name)[2], b"2345")

    def test_corrupted_blob_bytes(self):
        data = b"precious"
        name = sha(data) + ".bin"
        self.sync("POST", "blob/%s/?offset=0&size=8&final=1" % name, data)
        self.cloud.fault(path="/blob/", method="GET", kind="corrupt")
        got = self.sync("GET", "blob/%s/?offset=0" % name)[2]
        self.assertEqual(len(got), 8)
        self.assertNotEqual(got, data)
        self.assertEqual(self.sync("GET", "blob/%s/?offset=0" % name)[2], data)

    def test_answers_that_do_not_move_on_and_stale_conflicts(self):
        self.put_log(b"a\n")
        name = sha(b"xyz") + ".bin"
        cases = [
            ("stale", {}, "log/%s/?offset=2" % DEVICE, (409, {"size": 2})),
            ("stale", {"status": 200}, "log/%s/?offset=2" % DEVICE, (200, {"size": 2})),
            ("conflict", {}, "log/%s/?offset=2" % DEVICE, (409, {"size": 2})),
            ("stale", {}, "blob/%s/?offset=0&size=3&final=1" % name, (409, {"size": 0})),
            ("conflict", {}, "blob/%s/?offset=0&size=3&final=1" % name, (409, {"size": 0})),
        ]
        for kind, spec, path, expected in cases:
            with self.subTest(kind=kind, path=path):
                self.cloud.fault(path="/(log|blob)/", method="POST", kind=kind, **spec)
                status, _, data = self.sync("POST", path, b"xyz" if "blob" in path else b"b\n")
                self.assertEqual((status, json.loads(data)), expected)
        self.assertEqual(self.log_bytes(), b"a\n")
        self.assertNotIn(name, self.sync("GET", "")[2].decode())

    def test_a_redirect_to_another_port(self):
        self.cloud.fault(path="^" + self.prefix + "$", kind="redirect", port=9)
        status, headers, _ = self.sync("GET", "")
        self.assertEqual(status, 307)
        self.assertEqual(headers["Location"], "http://127.0.0.1:9" + self.prefix)


class RequestLog(StandInTest):
    def test_the_log_records_requests_and_never_a_token(self):
        self.sync("POST", "log/%s/?offset=0" % DEVICE, b"a\n")
        self.cloud.call("GET", "/api/whoami/", token=self.bearer, headers={"User-Agent": "Probe/1"})
        self.cloud.call("GET", "/api/whoami/", token="wrong-token")
        self.cloud.call("POST", "/api/sign-out/", token=self.bearer)
        with open(self.cloud.request_log, encoding="utf-8") as source:
            text = source.read()
        self.assertNotIn(self.bearer, text)
        self.assertNotIn("wrong-token", text)
        records = [json.loads(line) for line in text.splitlines()]
        mine = [r for r in records if r["path"] == self.prefix + "log/%s/" % DEVICE]
        self.assertEqual(mine[-1], {"method": "POST", "path": self.prefix + "log/%s/" % DEVICE, "query": "offset=0",
                                    "status": 200, "body_length": 2, "user_agent": mine[-1]["user_agent"],
                                    "bearer": "valid"})
        whoami = [r for r in records if r["path"] == "/api/whoami/"][-2:]
        self.assertEqual([(r["user_agent"], r["bearer"], r["status"]) for r in whoami],
                         [("Probe/1", "valid", 200), (whoami[1]["user_agent"], "invalid", 401)])
        status, _, data = self.cloud.call("GET", "/_fake/requests")
        self.assertEqual(json.loads(data), records)


class Expect(StandInTest):
    def test_a_body_announced_with_expect_100_continue(self):
        with socket.create_connection(("127.0.0.1", self.cloud.port), timeout=5) as connection:
            path = self.prefix + "log/%s/?offset=0" % DEVICE
            connection.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                                "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n" % (path, self.bearer)).encode())
            interim = connection.recv(4096)
            self.assertTrue(interim.startswith(b"HTTP/1.1 100 Continue\r\n"), interim)
            connection.sendall(b"a\n")
            answer = b""
            while not answer.endswith(b'{"size":2}'):
                more = connection.recv(4096)
                self.assertTrue(more, answer)
                answer += more
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
            self.assertIn(b"Content-Length: 10\r\n", answer)


class ShortBodies(StandInTest):
    """A client that goes away part-way through a body: nothing of it is kept."""

    def send_short(self, path, announced, sent):
        with socket.create_connection(("127.0.0.1", self.cloud.port), timeout=5) as connection:
            connection.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                                "Content-Length: %d\r\n\r\n" % (self.prefix + path, self.bearer, announced)).encode()
                               + sent)
            connection.shutdown(socket.SHUT_WR)
            answer = b""
            while True:
                more = connection.recv(4096)
                if not more:
                    return answer
                answer += more

    def held(self, *parts):
        path = self.library_file(*parts)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as source:
            return source.read()

    def test_a_short_body_is_refused_and_changes_nothing(self):
        line = b'{"a":"' + b"x" * 70 + b'"}\n'  # 80 bytes, of which 37 arrive
        data = b"0123456789"
        cases = [
            ("log", "log/%s/?offset=0" % DEVICE, 80, line[:37], ("log", DEVICE + ".jsonl")),
            ("blob", "blob/%s.bin/?offset=0&size=10&final=1" % sha(data), 10, data[:4],
             ("partial", sha(data) + ".bin")),
        ]
        for what, path, announced, sent, file in cases:
            with self.subTest(what):
                answer = self.send_short(path, announced, sent)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer)
                self.assertIsNone(self.held(*file))
                self.assertEqual(self.cloud_requests()[-1]["status"], 400)
        # The whole line afterwards lands at offset 0.
        self.assertEqual(self.sync("POST", "log/%s/?offset=0" % DEVICE, line)[:1], (200,))
        self.assertEqual(self.held("log", DEVICE + ".jsonl"), line)

    def test_a_connection_cut_in_the_body_is_dropped_unapplied(self):
        self.cloud.fault(path="/log/", method="POST", kind="cut_body", bytes=5)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.sync("POST", "log/%s/?offset=0" % DEVICE, b"one\ntwo\n")
        self.assertIsNone(self.held("log", DEVICE + ".jsonl"))
        record = self.cloud_requests()[-1]
        self.assertEqual((record["status"], record["body_length"]), (0, 5))
        self.assertEqual(self.sync("POST", "log/%s/?offset=0" % DEVICE, b"one\ntwo\n")[:1], (200,))

    def cloud_requests(self):
        with open(self.cloud.request_log, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.strip()]


class Lifecycle(unittest.TestCase):
    def test_started_used_and_ended_by_its_pid(self):
        cloud = StandIn()
        pid = cloud.process.pid
        self.assertEqual(cloud.call("GET", "/api/sync/", token=cloud.token())[0], 200)
        # Keep-alive: two requests on one connection.
        connection = http.client.HTTPConnection("127.0.0.1", cloud.port, timeout=5)
        connection.request("GET", "/api/whoami/", headers={"Authorization": "Bearer x"})
        first = connection.getresponse()
        first.read()
        connection.request("GET", "/api/whoami/")
        second = connection.getresponse()
        second.read()
        self.assertEqual((first.status, second.status), (401, 401))
        self.assertEqual(first.getheader("Content-Length"), str(len(b'{"error":"unauthorized"}')))
        connection.close()
        cloud.stop()
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)

    def test_it_ends_when_the_process_that_started_it_is_gone(self):
        folder = tempfile.mkdtemp(prefix="standin-test-")
        try:
            port_file = os.path.join(folder, "port")
            # A parent that starts the stand-in, tells its pid and ends without stopping it.
            pid_file = os.path.join(folder, "pid")
            script = ("import os, subprocess, sys; p = subprocess.Popen([sys.executable, %r, '--root', %r, "
                      "'--port-file', %r, '--parent-pid', str(os.getpid())], stdout=subprocess.DEVNULL); "
                      "open(%r, 'w').write(str(p.pid))") % (STANDIN, os.path.join(folder, "root"), port_file, pid_file)
            subprocess.run([sys.executable, "-c", script], check=True)
            with open(pid_file, encoding="ascii") as source:
                pid = int(source.read())
            for _ in range(500):
                if not running(pid):
                    break
                time.sleep(0.02)
            self.assertFalse(running(pid))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def running(pid):
    """True while the process exists and is not a zombie waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    unittest.main()
