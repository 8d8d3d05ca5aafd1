"""The client of Scrivela's local citation service.

Every operation is one plain HTTP request to 127.0.0.1 on a new connection;
every failure the person can act on becomes `Unavailable`, whose text is
shown as it is. The client sends no Origin: it is a program, not a page.
"""

import http.client
import json
import os
import urllib.parse

DEFAULT_PORT = 23129
TIMEOUT = 10

NOT_RUNNING = "Scrivela is not running. Start Scrivela, then try again."
FOREIGN_LISTENER = ("Another user's program holds Scrivela's port on this computer, "
                    "so nothing was sent to it.")
BAD_PORT = "SCRIVELA_PORT must be a port number from 1 to 65535, not “{}”."

_LISTEN_STATE = "0A"
# How the kernel's tables write the addresses that take a connection to
# 127.0.0.1, on little-endian machines and on big-endian ones: the address
# itself (also as an IPv4-mapped IPv6 address), and the any addresses, which
# take it only when no listener holds 127.0.0.1 itself.
_LOOPBACK = {"0100007F", "7F000001",
             "0000000000000000FFFF00000100007F", "00000000000000000000FFFF7F000001"}
_ANY = {"00000000", "0" * 32}
TABLES = ("/proc/net/tcp", "/proc/net/tcp6")


class Unavailable(Exception):
    """A failure of the service or of the way to it, in words for the person."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def _port_from(text):
    try:
        port = int(text, 10)
    except (TypeError, ValueError):
        return None
    return port if 0 < port < 65536 else None


def _listeners(port, tables):
    """(takes 127.0.0.1 itself, uid) of every socket listening at `port` on
    an address that takes a connection to 127.0.0.1."""
    found = []
    for table in tables:
        try:
            lines = open(table, encoding="ascii", errors="replace")
        except OSError:
            continue
        with lines:
            next(lines, None)
            for line in lines:
                columns = line.split()
                if len(columns) < 8 or columns[3] != _LISTEN_STATE:
                    continue
                address, _, port_hex = columns[1].upper().partition(":")
                try:
                    if int(port_hex, 16) != port:
                        continue
                    uid = int(columns[7])
                except ValueError:
                    continue
                if address in _LOOPBACK or address in _ANY:
                    found.append((address in _LOOPBACK, uid))
    return found


def check_listener(port, tables=TABLES):
    """Raises Unavailable when the listener a connection to 127.0.0.1 at
    `port` would reach belongs to another user.

    The documents' works, and the answers shown, must not pass through
    another user's program on a shared computer. The kernel gives a
    connection to a listener on 127.0.0.1 itself before one on an any
    address. Without the kernel's tables there is nothing to check against,
    and the request goes ahead.
    """
    found = _listeners(port, tables)
    exact = [uid for takes_loopback, uid in found if takes_loopback]
    reached = exact if exact else [uid for _, uid in found]
    if any(uid != os.getuid() for uid in reached):
        raise Unavailable(FOREIGN_LISTENER)


def _member(answer, name):
    if not isinstance(answer, dict) or name not in answer:
        raise ValueError('Scrivela answered without "{}".'.format(name))
    return answer[name]


class Service:
    """The citation service on 127.0.0.1 at one port; keeps no state."""

    def __init__(self, port=None, timeout=TIMEOUT):
        self.port_error = None
        if port is None:
            chosen = os.environ.get("SCRIVELA_PORT", "")
            if chosen:
                port = _port_from(chosen)
                if port is None:
                    self.port_error = BAD_PORT.format(chosen)
            else:
                port = DEFAULT_PORT
        self.port = port
        self.timeout = timeout

    def status(self):
        return self._request("GET", "/v1/status")

    def styles(self):
        return _member(self._request("GET", "/v1/styles"), "styles")

    def works(self, q="", limit=100):
        query = urllib.parse.urlencode([("q", q), ("limit", str(limit))])
        return _member(self._request("GET", "/v1/works?" + query), "works")

    def items(self, ids):
        """The map from id to CSL record, and the ids the library lacks."""
        answer = self._request("POST", "/v1/items", {"ids": list(ids)})
        records = {}
        for item in _member(answer, "items"):
            records[_member(item, "id")] = _member(item, "csl")
        return records, _member(answer, "unknown")

    def render(self, groups, style, items=None):
        return self._request("POST", "/v1/render",
                             {"groups": groups, "style": style, "items": items or {}})

    def standing(self, items):
        return _member(self._request("POST", "/v1/standing", {"items": items}), "works")

    def add(self, items):
        return self._request("POST", "/v1/add", {"items": items})

    def _request(self, method, path, body=None):
        if self.port_error is not None:
            raise Unavailable(self.port_error)
        check_listener(self.port)
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
            headers["Content-Length"] = str(len(data))
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            status = response.status
            raw = response.read()
        except (OSError, http.client.HTTPException):
            raise Unavailable(NOT_RUNNING) from None
        finally:
            connection.close()
        if 200 <= status <= 299:
            return json.loads(raw.decode("utf-8"))
        raise Unavailable(_refusal(status, raw))


def _refusal(status, raw):
    try:
        answer = json.loads(raw.decode("utf-8"))
    except (ValueError, RecursionError):
        answer = None
    if isinstance(answer, dict):
        error = answer.get("error")
        if isinstance(error, str) and error:
            return error
    return "Scrivela refused the request ({}).".format(status)
