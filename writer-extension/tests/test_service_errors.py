import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
from unittest import mock

from scrivela import service
from standin import StandIn


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class AgainstStandIn(unittest.TestCase):
    def setUp(self):
        self.stand_in = StandIn()
        self.addCleanup(self.stand_in.close)
        self.client = service.Service(self.stand_in.port)

    def test_refusals(self):
        cases = [
            ("403 with the service's sentence", 403, {"error": "This page is not allowed to use Scrivela."},
             "This page is not allowed to use Scrivela."),
            ("500 as plain text", 500, b"Internal trouble", "Scrivela refused the request (500)."),
            ("503 with an empty error", 503, {"error": ""}, "Scrivela refused the request (503)."),
            ("404 with an error that is not text", 404, {"error": 5}, "Scrivela refused the request (404)."),
            ("400 with a list", 400, [1], "Scrivela refused the request (400)."),
        ]
        for title, status, body, sentence in cases:
            with self.subTest(title):
                self.stand_in.answer(status, body)
                with self.assertRaises(service.Unavailable) as caught:
                    self.client.items(["A"])
                self.assertEqual(caught.exception.message, sentence)
                self.assertEqual(str(caught.exception), sentence)

    def test_answer_not_json(self):
        self.stand_in.answer(200, b"<html>not json</html>")
        with self.assertRaises(json.JSONDecodeError):
            self.client.status()

    def test_missing_member_fails_the_operation(self):
        self.stand_in.answer(200, {"other": []})
        with self.assertRaises(ValueError):
            self.client.styles()

    def test_requests_as_sent(self):
        self.stand_in.answer(200, {"works": []})
        self.client.works("Müller & Søn 😀", limit=5)
        sent = self.stand_in.requests[-1]
        self.assertEqual(sent["path"],
                         "/v1/works?q=M%C3%BCller+%26+S%C3%B8n+%F0%9F%98%80&limit=5")
        self.assertNotIn("Content-Type", sent["headers"])
        self.assertNotIn("Origin", sent["headers"])
        self.client.works()
        self.assertEqual(self.stand_in.requests[-1]["path"], "/v1/works?q=&limit=100")

        self.stand_in.answer(200, {"noteStyle": False})
        self.client.render(["A"], "apa")
        sent = self.stand_in.requests[-1]
        self.assertEqual(sent["method"], "POST")
        self.assertEqual(sent["headers"]["Content-Type"], "application/json")
        self.assertEqual(sent["headers"]["Content-Length"], str(len(sent["body"])))
        self.assertEqual(sent["body"], b'{"groups": ["A"], "style": "apa", "items": {}}')

        self.stand_in.answer(200, {"items": [{"id": "A", "csl": {"title": "x"}}], "unknown": ["B"]})
        self.assertEqual(self.client.items(["A", "B"]), ({"A": {"title": "x"}}, ["B"]))
        self.assertEqual(self.stand_in.requests[-1]["body"], b'{"ids": ["A", "B"]}')

        self.stand_in.answer(200, {"works": []})
        self.client.standing([{"id": "K", "csl": {"title": "Ünï 😀"}}])
        self.assertEqual(self.stand_in.requests[-1]["body"],
                         b'{"items": [{"id": "K", "csl": {"title": "\\u00dcn\\u00ef \\ud83d\\ude00"}}]}')
        self.assertEqual(self.stand_in.requests[-1]["path"], "/v1/standing")


class NothingToTalkTo(unittest.TestCase):
    def assert_not_running(self, client):
        with self.assertRaises(service.Unavailable) as caught:
            client.status()
        self.assertEqual(caught.exception.message,
                         "Scrivela is not running. Start Scrivela, then try again.")

    def test_closed_port(self):
        self.assert_not_running(service.Service(free_port()))

    def test_silence_past_the_time_out(self):
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(1)
            self.assert_not_running(service.Service(silent.getsockname()[1], timeout=0.3))

    def test_closed_without_an_answer(self):
        with socket.socket() as rude:
            rude.bind(("127.0.0.1", 0))
            rude.listen(1)
            client = service.Service(rude.getsockname()[1], timeout=5)
            def hang_up():
                connection, _ = rude.accept()
                connection.recv(65536)
                connection.close()
            threading.Thread(target=hang_up, daemon=True).start()
            self.assert_not_running(client)


class Port(unittest.TestCase):
    def test_port_choice(self):
        stand_in = StandIn()
        self.addCleanup(stand_in.close)
        stand_in.answer(200, {"api": 1})
        cases = [
            ("another port", {"SCRIVELA_PORT": str(stand_in.port)}, stand_in.port),
            ("empty", {"SCRIVELA_PORT": ""}, 23129),
            ("unset", {}, 23129),
        ]
        for title, environment, port in cases:
            with self.subTest(title), mock.patch.dict(os.environ, environment, clear=False):
                if "SCRIVELA_PORT" not in environment:
                    os.environ.pop("SCRIVELA_PORT", None)
                self.assertEqual(service.Service().port, port)
                self.assertEqual(service.Service(4242).port, 4242)
        with mock.patch.dict(os.environ, {"SCRIVELA_PORT": str(stand_in.port)}):
            self.assertEqual(service.Service().status(), {"api": 1})
        self.assertEqual(len(stand_in.requests), 1)

    def test_port_that_is_no_number(self):
        for value in ["abc", "70000", "0", "-1"]:
            with self.subTest(value), mock.patch.dict(os.environ, {"SCRIVELA_PORT": value}):
                client = service.Service()
                with self.assertRaises(service.Unavailable) as caught:
                    client.styles()
                self.assertIn(value, caught.exception.message)


class Peer(unittest.TestCase):
    HEAD = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    ROW = "   0: {address}:{port:04X} 00000000:0000 {state} 00000000:00000000 00:00000000 00000000  {uid} 0 1 1\n"
    LOOPBACK = "0100007F"
    ANY = "00000000"
    MAPPED = "0000000000000000FFFF00000100007F"
    ANY6 = "0" * 32

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.mine = os.getuid()
        self.theirs = os.getuid() + 1

    def tables(self, rows4, rows6=()):
        paths = []
        for name, rows in (("tcp", rows4), ("tcp6", rows6)):
            path = os.path.join(self.folder, name)
            with open(path, "w") as out:
                out.write(self.HEAD)
                for address, port, state, uid in rows:
                    out.write(self.ROW.format(address=address, port=port, state=state, uid=uid))
            paths.append(path)
        return paths

    def test_table(self):
        listen, connected = "0A", "01"
        cases = [
            ("ours on 127.0.0.1", [(self.LOOPBACK, 23129, listen, self.mine)], [], True),
            ("theirs on 127.0.0.1", [(self.LOOPBACK, 23129, listen, self.theirs)], [], False),
            ("theirs on another port", [(self.LOOPBACK, 8080, listen, self.theirs)], [], True),
            ("theirs connected, not listening", [(self.LOOPBACK, 23129, connected, self.theirs)], [], True),
            ("theirs on any address", [(self.ANY, 23129, listen, self.theirs)], [], False),
            ("theirs on the IPv6 any address", [], [(self.ANY6, 23129, listen, self.theirs)], False),
            ("theirs on the mapped loopback", [], [(self.MAPPED, 23129, listen, self.theirs)], False),
            ("ours on 127.0.0.1 before theirs on any address",
             [(self.LOOPBACK, 23129, listen, self.mine), (self.ANY, 23129, listen, self.theirs)], [], True),
            ("theirs on 127.0.0.1 before ours on any address",
             [(self.LOOPBACK, 23129, listen, self.theirs), (self.ANY, 23129, listen, self.mine)], [], False),
            ("theirs on another address", [("0200007F", 23129, listen, self.theirs)], [], True),
            ("nothing", [], [], True),
        ]
        for title, rows4, rows6, allowed in cases:
            with self.subTest(title):
                tables = self.tables(rows4, rows6)
                if allowed:
                    service.check_listener(23129, tables)
                else:
                    with self.assertRaises(service.Unavailable) as caught:
                        service.check_listener(23129, tables)
                    self.assertEqual(caught.exception.message, service.FOREIGN_LISTENER)
        service.check_listener(23129, [os.path.join(self.folder, "missing")])

    @unittest.skipUnless(os.getuid() == 0, "needs root to start a listener as another user")
    def test_another_users_listener_gets_nothing(self):
        listener = subprocess.Popen(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
             "import socket,sys\n"
             "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
             "print(s.getsockname()[1], flush=True)\n"
             "c,_=s.accept(); sys.stdout.write('CONNECTED'); sys.stdout.flush()\n"
             "c.recv(1)"],
            stdout=subprocess.PIPE, text=True)
        try:
            port = int(listener.stdout.readline())
            with self.assertRaises(service.Unavailable) as caught:
                service.Service(port, timeout=1).status()
            self.assertEqual(caught.exception.message,
                             "Another user's program holds Scrivela's port on this computer, "
                             "so nothing was sent to it.")
        finally:
            listener.kill()
            remaining, _ = listener.communicate()
        self.assertNotIn("CONNECTED", remaining)


if __name__ == "__main__":
    unittest.main()
