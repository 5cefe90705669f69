"""The bridge's JSON handling: each case is one input line and what the answer must hold."""

import collections
import datetime
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("TANDREL_BRIDGE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "tools", "mt5_bridge")))
import tandrel_mt5_bridge as bridge  # noqa: E402

Tick = collections.namedtuple("Tick", "time bid ask")


class Dtype:
    names = ("time", "open", "close")


class Scalar:
    """A numpy scalar's face: item() gives the Python number."""

    def __init__(self, v):
        self.v = v

    def item(self):
        return self.v


class Rates:
    dtype = Dtype()

    def __iter__(self):
        return iter([(Scalar(100), 1.5, 1.25), (Scalar(160), 1.25, 1.75)])


class FakeTerminal:
    """Answers each call from `answers` and records what it was given."""

    def __init__(self, answers):
        self.answers = answers
        self.calls = []

    def _run(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        value = self.answers.get(name)
        if isinstance(value, Exception):
            raise value
        return value

    def last_error(self):
        return self.answers.get("last_error", (1, "Success"))

    def __getattr__(self, name):
        return lambda *a, **k: self._run(name, *a, **k)


CASES = [
    # name, answers of the terminal, input line, expected subset of the answer, calls made
    ("not json", {}, "{nope", {"id": None, "error": {"kind": "bad_request"}}, []),
    ("array", {}, "[1, 2]", {"error": {"kind": "bad_request"}}, []),
    ("id missing", {}, '{"call": "account_info"}', {"error": {"kind": "bad_request"}}, []),
    ("id a boolean", {}, '{"id": true, "call": "account_info"}', {"error": {"kind": "bad_request"}}, []),
    ("unknown call", {}, '{"id": 1, "call": "__import__"}', {"id": 1, "error": {"kind": "unknown_call"}}, []),
    ("call not a text", {}, '{"id": 1, "call": ["order_send"]}', {"error": {"kind": "unknown_call"}}, []),
    ("unknown keyword", {}, '{"id": 2, "call": "positions_get", "args": {"__class__": 1}}',
     {"id": 2, "error": {"kind": "bad_argument"}}, []),
    ("args not an object", {}, '{"id": 2, "call": "positions_get", "args": [1]}',
     {"error": {"kind": "bad_argument"}}, []),
    ("argument an object", {}, '{"id": 2, "call": "symbol_info", "args": {"symbol": {"a": 1}}}',
     {"error": {"kind": "bad_argument"}}, []),
    ("gap in positional", {}, '{"id": 3, "call": "copy_rates_from_pos", "args": {"symbol": "X", "count": 3}}',
     {"error": {"kind": "bad_argument"}}, []),
    ("unknown request field", {}, '{"id": 4, "call": "order_send", "args": {"request": {"action": 1, "evil": 2}}}',
     {"error": {"kind": "bad_argument"}}, []),
    ("request not an object", {}, '{"id": 4, "call": "order_send", "args": {"request": 5}}',
     {"error": {"kind": "bad_argument"}}, []),
    ("named tuple", {"symbol_info_tick": Tick(1700000000, 1.1, 1.2)},
     '{"id": 5, "call": "symbol_info_tick", "args": {"symbol": "EURUSD"}}',
     {"id": 5, "ok": True, "result": {"time": 1700000000, "bid": 1.1, "ask": 1.2}},
     [("symbol_info_tick", ("EURUSD",), {})]),
    ("keywords", {"positions_get": ()}, '{"id": 6, "call": "positions_get", "args": {"symbol": "A"}}',
     {"id": 6, "ok": True, "result": []}, [("positions_get", (), {"symbol": "A"})]),
    ("None gives last_error", {"account_info": None, "last_error": (-10004, "No IPC connection")},
     '{"id": 7, "call": "account_info"}',
     {"id": 7, "ok": False, "result": None, "last_error": [-10004, "No IPC connection"]}, [("account_info", (), {})]),
    ("False gives last_error", {"symbol_select": False, "last_error": (-1, "Terminal: Call failed")},
     '{"id": 8, "call": "symbol_select", "args": {"symbol": "X", "enable": true}}',
     {"ok": False, "result": False, "last_error": [-1, "Terminal: Call failed"]}, [("symbol_select", ("X", True), {})]),
    ("dates as seconds", {"version": (500, 4424, datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc))},
     '{"id": 9, "call": "version"}', {"ok": True, "result": [500, 4424, 1704153600]}, [("version", (), {})]),
    ("structured array", {"copy_rates_from_pos": Rates()},
     '{"id": 10, "call": "copy_rates_from_pos", "args": {"symbol": "X", "timeframe": 5, "start_pos": 0, "count": 2}}',
     {"ok": True, "result": [{"time": 100, "open": 1.5, "close": 1.25}, {"time": 160, "open": 1.25, "close": 1.75}]},
     [("copy_rates_from_pos", ("X", 5, 0, 2), {})]),
    ("not serialisable", {"terminal_info": object()}, '{"id": 11, "call": "terminal_info"}',
     {"id": 11, "error": {"kind": "not_serialisable"}}, [("terminal_info", (), {})]),
    ("infinite number", {"symbols_total": float("inf")}, '{"id": 12, "call": "symbols_total"}',
     {"ok": True, "result": None}, [("symbols_total", (), {})]),
    ("package raises", {"order_send": TypeError("bad request")},
     '{"id": 13, "call": "order_send", "args": {"request": {"action": 1}}}',
     {"id": 13, "error": {"kind": "exception"}, "last_error": [1, "Success"]},
     [("order_send", ({"action": 1},), {})]),
]


class BridgeLines(unittest.TestCase):
    def test_cases(self):
        for name, answers, line, expected, calls in CASES:
            with self.subTest(name):
                terminal = FakeTerminal(answers)
                out = json.loads(bridge.answer(terminal, line))
                self.assert_holds(expected, out)
                self.assertEqual(calls, terminal.calls)

    def assert_holds(self, expected, actual):
        for key, value in expected.items():
            self.assertIn(key, actual)
            if isinstance(value, dict) and key == "error":
                for k, v in value.items():
                    self.assertEqual(v, actual[key][k])
            else:
                self.assertEqual(value, actual[key])

    def test_every_line_answered_in_order_and_blank_lines_skipped(self):
        out = []
        bridge.serve(FakeTerminal({"account_info": None}), ["", "{bad", '{"id": 1, "call": "account_info"}', "  "],
                     out.append)
        self.assertEqual(3, len(out))
        self.assertEqual("tandrel-mt5-bridge", json.loads(out[0])["bridge"])
        self.assertEqual("bad_request", json.loads(out[1])["error"]["kind"])
        self.assertEqual(1, json.loads(out[2])["id"])

    def test_program_exits_when_input_closes(self):
        stand_in = os.environ.get("TANDREL_STAND_IN_DIR")
        if not stand_in:
            self.skipTest("stand-in package folder not given")
        script = os.path.join(os.path.dirname(bridge.__file__), "tandrel_mt5_bridge.py")
        env = dict(os.environ, PYTHONPATH=stand_in, TANDREL_SIM_MT5="")
        done = subprocess.run([sys.executable, script], input='{"id": 1, "call": "account_info"}\n',
                              capture_output=True, text=True, timeout=20, env=env)
        self.assertEqual(0, done.returncode)
        lines = done.stdout.splitlines()
        self.assertEqual(2, len(lines))
        self.assertEqual([-10004, "No IPC connection"], json.loads(lines[1])["last_error"])

    def test_program_without_the_package_says_so(self):
        script = os.path.join(os.path.dirname(bridge.__file__), "tandrel_mt5_bridge.py")
        env = dict(os.environ, PYTHONPATH="")
        done = subprocess.run([sys.executable, "-S", script], input="", capture_output=True, text=True,
                              timeout=20, env=env)
        self.assertEqual(3, done.returncode)
        self.assertIn("MetaTrader5 package not available", json.loads(done.stdout)["error"])


if __name__ == "__main__":
    unittest.main()
