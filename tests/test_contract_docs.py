#!/usr/bin/env python3
"""The contracts in docs/ name exactly the routes the code serves.

docs/citation-service.md holds a heading "### {METHOD} {path}" for every
method and path the citation service's router dispatches, read from the
router's source. docs/sync-protocol.md holds a row "| {METHOD} {path} |" in
its route table for every route the stand-in cloud (tests/cloud/standin.py)
serves, read from its `route` method; a "{...}" placeholder in a path stands
for one path segment. A route added without its documentation fails here, and
so does documentation left behind by a route that went away.

    python3 test_contract_docs.py
"""
import ast
import glob
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE_SOURCES = os.path.join(ROOT, "packages", "vexo-cite-service", "src", "*.cpp")
STANDIN = os.path.join(ROOT, "tests", "cloud", "standin.py")
SERVICE_DOC = os.path.join(ROOT, "docs", "citation-service.md")
SYNC_DOC = os.path.join(ROOT, "docs", "sync-protocol.md")

METHOD = r"(GET|POST|PUT|DELETE|PATCH|OPTIONS|HEAD)"
PLACEHOLDER = re.compile(r"\{[^}/]*\}")


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def same_segments(route):
    """The route with every placeholder written alike."""
    method, path = route
    return method, PLACEHOLDER.sub("{}", path)


# ---- what the code serves

def service_routes():
    """(method, path) for every path the router compares with, under the
    method it compared with last: `if (method == "GET") { if (path == ...`."""
    routes = set()
    for file in sorted(glob.glob(SERVICE_SOURCES)):
        method = None
        for found in re.finditer(r'\bmethod == "([A-Z]+)"|\bpath == "(/[^"]*)"', read(file)):
            if found.group(1):
                method = found.group(1)
            elif method is not None:
                routes.add((method, found.group(2)))
    return routes


def conditions(test):
    """The `name == constant` facts an `if` test asserts when it holds."""
    facts = {}
    parts = test.values if isinstance(test, ast.BoolOp) and isinstance(test.op, ast.And) else [test]
    for part in parts:
        if not (isinstance(part, ast.Compare) and len(part.ops) == 1 and isinstance(part.ops[0], ast.Eq)):
            continue
        left, right = part.left, part.comparators[0]
        if not isinstance(right, ast.Constant):
            continue
        if isinstance(left, ast.Name) and left.id in ("method", "path"):
            facts[left.id] = right.value
        elif isinstance(left, ast.Call) and ast.unparse(left) == "len(names)":
            facts["segments"] = right.value
        elif isinstance(left, ast.Subscript) and ast.unparse(left) == "names[1]":
            facts["kind"] = right.value
    return facts


def sync_prefix(function):
    """"/api/sync/" from the check `parts[:3] != ["", "api", "sync"]`."""
    for node in ast.walk(function):
        if isinstance(node, ast.Compare) and ast.unparse(node.left) == "parts[:3]":
            listed = node.comparators[0]
            return "/".join(element.value for element in listed.elts) + "/"
    raise AssertionError("the stand-in's route no longer checks parts[:3]; teach this test its new form")


def standin_routes():
    """(method, path) for every `return` in the stand-in's `route` reached
    under a method: a literal path, or a path under the sync prefix made of
    the library and, for "log" and "blob", the kind and the names after it."""
    tree = ast.parse(read(STANDIN))
    handler = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Handler")
    function = next(node for node in handler.body if isinstance(node, ast.FunctionDef) and node.name == "route")
    prefix = sync_prefix(function)
    routes = set()

    def served(facts):
        if "path" in facts:
            return facts["path"]
        if facts.get("segments") == 1:
            return prefix + "{}/"
        if "kind" in facts:
            names_after_kind = facts.get("segments", 3) - 2
            return prefix + "{}/" + facts["kind"] + "/" + "{}/" * names_after_kind
        raise AssertionError("a route the test cannot name: %r" % facts)

    def walk(statements, facts):
        for statement in statements:
            if isinstance(statement, ast.If):
                walk(statement.body, {**facts, **conditions(statement.test)})
                walk(statement.orelse, facts)
            elif isinstance(statement, ast.Return):
                if "method" in facts:
                    routes.add((facts["method"], served(facts)))
            else:
                for field in ("body", "orelse", "finalbody"):
                    walk(getattr(statement, field, []), facts)

    walk(function.body, {})
    return routes


# ---- what the documents name

def service_doc_routes():
    return {(m.group(1), m.group(2))
            for m in re.finditer(r"^### " + METHOD + r" (/\S*)$", read(SERVICE_DOC), re.MULTILINE)}


def sync_doc_routes():
    return {same_segments((m.group(1), m.group(2)))
            for m in re.finditer(r"^\| " + METHOD + r" (/\S*) \|", read(SYNC_DOC), re.MULTILINE)}


class ContractsNameEveryRoute(unittest.TestCase):
    def test_citation_service(self):
        served = service_routes()
        self.assertGreater(len(served), 0, "no route found in " + SERVICE_SOURCES)
        documented = service_doc_routes()
        self.assertEqual(sorted(served - documented), [], "served but not documented in citation-service.md")
        self.assertEqual(sorted(documented - served), [], "documented in citation-service.md but not served")

    def test_sync_protocol(self):
        served = {same_segments(route) for route in standin_routes()}
        self.assertGreater(len(served), 0, "no route found in " + STANDIN)
        documented = sync_doc_routes()
        self.assertEqual(sorted(served - documented), [], "served by the stand-in but not in sync-protocol.md")
        self.assertEqual(sorted(documented - served), [], "in sync-protocol.md but not served by the stand-in")


if __name__ == "__main__":
    unittest.main()
