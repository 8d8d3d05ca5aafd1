#!/usr/bin/env python3
"""Each test of the build starts with the whole environment it was given.

Reads the build's test list (ctest --show-only=json-v1) and checks that every
test running one of our compiled programs carries the sanitizers' options
together, and that a test given further items (the window tests' leak
suppressions, the scale-2 pass's GDK_SCALE) carries those too: a list cut
down to its first item would silently run the tests without them.

    python3 test_environment.py <build folder>
"""
import json
import os
import subprocess
import sys
import unittest

BUILD = None


def tests():
    out = subprocess.run(["ctest", "--test-dir", BUILD, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    for test in json.loads(out)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test.get("command", []), properties.get("ENVIRONMENT", [])


def names(environment):
    return {item.split("=", 1)[0] for item in environment}


class EveryTestHasItsWholeEnvironment(unittest.TestCase):
    def test_compiled_programs_get_every_sanitizer_option(self):
        checked = 0
        for name, command, environment in tests():
            if not command or not command[0].startswith(os.path.abspath(BUILD)):
                continue
            checked += 1
            with self.subTest(test=name):
                self.assertLessEqual({"ASAN_OPTIONS", "UBSAN_OPTIONS"}, names(environment), environment)
                self.assertFalse([item for item in environment if ";" in item], environment)
        self.assertGreater(checked, 100)

    def test_discovered_window_tests_get_their_further_items(self):
        seen = {"window": 0, "scale2": 0}
        for name, _command, environment in tests():
            if name.startswith(("Controls.", "Presses.", "ShadowWindow.")):
                seen["window"] += 1
                self.assertIn("LSAN_OPTIONS", names(environment), name)
            elif name.startswith("scale2."):
                seen["scale2"] += 1
                self.assertIn("GDK_SCALE=2", environment, name)
                self.assertIn("LSAN_OPTIONS", names(environment), name)
        self.assertTrue(all(seen.values()), seen)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
