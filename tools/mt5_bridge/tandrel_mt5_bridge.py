#!/usr/bin/env python3
"""tandrel-mt5-bridge: the MetaTrader 5 terminal's Python interface as JSON lines.

One request per line on stdin, one answer per line on stdout, in order:

    {"id": 7, "call": "positions_get", "args": {"symbol": "EURUSD"}}
    {"id": 7, "ok": true, "result": [{"ticket": 5, "symbol": "EURUSD", ...}]}

A call whose answer is None or False also carries the terminal's last_error():

    {"id": 8, "ok": false, "result": null, "last_error": [-10004, "No IPC connection"]}

A request the bridge cannot run is answered with an error and never reaches the terminal:

    {"id": 9, "error": {"kind": "unknown_call", "message": "..."}}

The bridge holds no trading logic: it runs the calls of a fixed table with the keyword names the
table allows, turns the answers into JSON (named tuples as objects, dates as epoch seconds) and
exits when its input closes. Nothing read from the input is ever evaluated or looked up by name.
"""

import datetime
import json
import math
import sys

PROTOCOL_VERSION = 1

# Trade request fields (MqlTradeRequest) accepted in order_send / order_check.
REQUEST_FIELDS = frozenset({
    "action", "magic", "order", "symbol", "volume", "price", "stoplimit", "sl", "tp",
    "deviation", "type", "type_filling", "type_time", "expiration", "comment", "position",
    "position_by",
})

# call name -> (positional parameter names in order, keyword-only parameter names).
# A positional parameter may be left out only from the end.
CALLS = {
    "initialize": ((), ("path", "login", "password", "server", "timeout", "portable")),
    "shutdown": ((), ()),
    "last_error": ((), ()),
    "version": ((), ()),
    "terminal_info": ((), ()),
    "account_info": ((), ()),
    "symbols_total": ((), ()),
    "symbols_get": ((), ("group",)),
    "symbol_info": (("symbol",), ()),
    "symbol_info_tick": (("symbol",), ()),
    "symbol_select": (("symbol", "enable"), ()),
    "positions_total": ((), ()),
    "positions_get": ((), ("symbol", "group", "ticket")),
    "orders_total": ((), ()),
    "orders_get": ((), ("symbol", "group", "ticket")),
    "history_deals_get": (("date_from", "date_to"), ("group", "ticket", "position")),
    "history_orders_get": (("date_from", "date_to"), ("group", "ticket", "position")),
    "copy_rates_from_pos": (("symbol", "timeframe", "start_pos", "count"), ()),
    "order_check": (("request",), ()),
    "order_send": (("request",), ()),
}

# The longest request line read; a longer one is refused unread.
MAX_LINE = 1 << 20


class BadRequest(Exception):
    def __init__(self, kind, message):
        super().__init__(message)
        self.kind = kind


def parse_request(line):
    """The (id, call, positional, keywords) of one input line; raises BadRequest."""
    if len(line) > MAX_LINE:
        raise BadRequest("bad_request", "line longer than %d characters" % MAX_LINE)
    try:
        request = json.loads(line)
    except ValueError as e:
        raise BadRequest("bad_request", "not JSON: %s" % e)
    if not isinstance(request, dict):
        raise BadRequest("bad_request", "a request is a JSON object")
    request_id = request.get("id")
    if not isinstance(request_id, int) or isinstance(request_id, bool):
        raise BadRequest("bad_request", "'id' must be a whole number")
    call = request.get("call")
    if not isinstance(call, str) or call not in CALLS:
        raise BadRequest("unknown_call", "unknown call %s" % json.dumps(call)[:80])
    args = request.get("args", {})
    if args is None:
        args = {}
    if not isinstance(args, dict):
        raise BadRequest("bad_argument", "'args' must be an object")
    positional_names, keyword_names = CALLS[call]
    for name in args:
        if name not in positional_names and name not in keyword_names:
            raise BadRequest("bad_argument", "%s takes no argument %s" % (call, json.dumps(name)[:80]))
    positional = []
    missing = None
    for name in positional_names:
        if name in args:
            if missing is not None:
                raise BadRequest("bad_argument", "%s: %s given without %s" % (call, name, missing))
            positional.append(check_value(call, name, args[name]))
        elif missing is None:
            missing = name
    keywords = {name: check_value(call, name, args[name]) for name in keyword_names if name in args}
    return request_id, call, positional, keywords


def check_value(call, name, value):
    """Arguments are plain JSON scalars; a trade request is an object of known fields."""
    if name == "request":
        if not isinstance(value, dict):
            raise BadRequest("bad_argument", "%s: 'request' must be an object" % call)
        for field, item in value.items():
            if field not in REQUEST_FIELDS:
                raise BadRequest("bad_argument", "%s: unknown request field %s" % (call, json.dumps(field)[:80]))
            if not is_scalar(item):
                raise BadRequest("bad_argument", "%s: request field %s must be a number or a text" % (call, field))
        return dict(value)
    if not is_scalar(value):
        raise BadRequest("bad_argument", "%s: %s must be a number, a text or a boolean" % (call, name))
    return value


def is_scalar(value):
    if isinstance(value, float):
        return math.isfinite(value)
    return isinstance(value, (str, int, bool))


class NotSerialisable(Exception):
    pass


def to_json_value(value, depth=0):
    """A terminal answer as plain JSON data."""
    if depth > 16:
        raise NotSerialisable("answer nested too deep")
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=datetime.timezone.utc)
        return int(value.timestamp())
    if isinstance(value, datetime.date):
        return int(datetime.datetime(value.year, value.month, value.day,
                                     tzinfo=datetime.timezone.utc).timestamp())
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, dict):
        return {str(k): to_json_value(v, depth + 1) for k, v in value.items()}
    if isinstance(value, tuple) and hasattr(value, "_asdict"):
        return {k: to_json_value(v, depth + 1) for k, v in value._asdict().items()}
    names = structured_names(value)
    if names is not None:
        return [{n: to_json_value(plain_scalar(x), depth + 2) for n, x in zip(names, row)} for row in value]
    if isinstance(value, (list, tuple)):
        return [to_json_value(v, depth + 1) for v in value]
    scalar = plain_scalar(value)
    if scalar is not value:
        return to_json_value(scalar, depth + 1)
    raise NotSerialisable("cannot write a %s as JSON" % type(value).__name__)


def structured_names(value):
    """Field names of a structured array (copy_rates_* answers), else None."""
    dtype = getattr(value, "dtype", None)
    names = getattr(dtype, "names", None) if dtype is not None else None
    if isinstance(names, tuple) and all(isinstance(n, str) for n in names):
        return names
    return None


def plain_scalar(value):
    """A numpy scalar as the Python number it holds; anything else unchanged."""
    item = getattr(value, "item", None)
    if callable(item) and not isinstance(value, (list, tuple, dict)):
        try:
            return item()
        except Exception:
            return value
    return value


def error_line(request_id, kind, message):
    return json.dumps({"id": request_id, "error": {"kind": kind, "message": message}})


def last_error_of(terminal):
    try:
        code, text = terminal.last_error()
        return [int(code), str(text)]
    except Exception as e:
        return [-1, "last_error failed: %s" % e]


def answer(terminal, line):
    """The answer line for one request line."""
    request_id = None
    try:
        request = json.loads(line) if len(line) <= MAX_LINE else None
        if isinstance(request, dict) and isinstance(request.get("id"), int) \
                and not isinstance(request.get("id"), bool):
            request_id = request["id"]
    except ValueError:
        pass
    try:
        request_id, call, positional, keywords = parse_request(line)
    except BadRequest as e:
        return error_line(request_id, e.kind, str(e))
    function = functions_of(terminal)[call]
    try:
        result = function(*positional, **keywords)
    except Exception as e:
        out = {"id": request_id, "error": {"kind": "exception", "message": "%s: %s" % (type(e).__name__, e)},
               "last_error": last_error_of(terminal)}
        return json.dumps(out)
    try:
        value = to_json_value(result)
    except NotSerialisable as e:
        return json.dumps({"id": request_id, "error": {"kind": "not_serialisable", "message": str(e)}})
    out = {"id": request_id, "ok": result is not None and result is not False, "result": value}
    if not out["ok"]:
        out["last_error"] = last_error_of(terminal)
    try:
        return json.dumps(out, allow_nan=False)
    except ValueError as e:
        return json.dumps({"id": request_id, "error": {"kind": "not_serialisable", "message": str(e)}})


def functions_of(terminal):
    """The package's functions by call name, named one by one (no lookup by input)."""
    return {
        "initialize": terminal.initialize,
        "shutdown": terminal.shutdown,
        "last_error": terminal.last_error,
        "version": terminal.version,
        "terminal_info": terminal.terminal_info,
        "account_info": terminal.account_info,
        "symbols_total": terminal.symbols_total,
        "symbols_get": terminal.symbols_get,
        "symbol_info": terminal.symbol_info,
        "symbol_info_tick": terminal.symbol_info_tick,
        "symbol_select": terminal.symbol_select,
        "positions_total": terminal.positions_total,
        "positions_get": terminal.positions_get,
        "orders_total": terminal.orders_total,
        "orders_get": terminal.orders_get,
        "history_deals_get": terminal.history_deals_get,
        "history_orders_get": terminal.history_orders_get,
        "copy_rates_from_pos": terminal.copy_rates_from_pos,
        "order_check": terminal.order_check,
        "order_send": terminal.order_send,
    }


def hello_line(terminal):
    version = None
    try:
        version = str(getattr(terminal, "__version__", "")) or None
    except Exception:
        pass
    return json.dumps({"bridge": "tandrel-mt5-bridge", "protocol": PROTOCOL_VERSION, "package_version": version})


def serve(terminal, lines, write):
    """Answers every line of `lines` through `write` until the lines end."""
    write(hello_line(terminal))
    for line in lines:
        line = line.strip()
        if not line:
            continue
        write(answer(terminal, line))


def main():
    try:
        import MetaTrader5 as terminal
    except Exception as e:
        sys.stdout.write(json.dumps({"bridge": "tandrel-mt5-bridge", "protocol": PROTOCOL_VERSION,
                                     "error": "MetaTrader5 package not available: %s" % e}) + "\n")
        sys.stdout.flush()
        return 3

    def write(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    stdin = open(sys.stdin.fileno(), "r", encoding="utf-8", errors="replace", newline="\n", closefd=False)
    try:
        serve(terminal, stdin, write)
    except (BrokenPipeError, KeyboardInterrupt):
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
