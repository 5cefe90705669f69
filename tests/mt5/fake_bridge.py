"""A bridge that misbehaves the way TANDREL_FAKE_BRIDGE_MODE says, for the client's tests."""

import json
import os
import sys
import time

MODE = os.environ.get("TANDREL_FAKE_BRIDGE_MODE", "")

ACCOUNT = {"login": 7, "server": "Fake-Server", "currency": "USD", "balance": 10.0, "equity": 10.0,
           "trade_mode": 0, "leverage": 100, "margin": 0.0, "margin_free": 10.0}


def result_for(call):
    if call == "initialize":
        return True
    if call == "account_info":
        if MODE == "wrong_types":
            return dict(ACCOUNT, balance="lots", login=[1], server=5, leverage=1.5)
        if MODE == "missing_fields":
            return {"login": 7}
        return ACCOUNT
    if call == "positions_get":
        return {"not": "a list"} if MODE == "result_not_list" else []
    if call == "order_send":
        if MODE == "retcode_text":
            return {"retcode": "done", "order": 5}
        return {"retcode": 10009, "order": 5, "deal": 6, "volume": 1.0, "price": 1.5}
    return None


def write(text):
    sys.stdout.buffer.write(text if isinstance(text, bytes) else text.encode("utf-8"))
    sys.stdout.buffer.write(b"\n")
    sys.stdout.flush()


def main():
    if MODE == "no_hello":
        time.sleep(30)
        return 0
    if MODE == "package_missing":
        write(json.dumps({"bridge": "tandrel-mt5-bridge", "protocol": 1, "error": "MetaTrader5 package not available: x"}))
        return 3
    write(json.dumps({"bridge": "tandrel-mt5-bridge", "protocol": 1, "package_version": "fake"}))
    for line in sys.stdin:
        request = json.loads(line)
        rid, call = request["id"], request["call"]
        answer = {"id": rid, "ok": True, "result": result_for(call)}
        if call == "initialize":
            write(json.dumps(answer))
            continue
        if MODE == "not_json":
            write("Traceback (most recent call last): nonsense")
        elif MODE == "binary":
            write(b"\xff\xfe\x00garbage")
        elif MODE == "wrong_id":
            write(json.dumps(dict(answer, id=rid + 1000)))
        elif MODE == "no_ok":
            answer = {"id": rid, "result": result_for(call)}
        elif MODE == "silent":
            continue
        elif MODE == "exit":
            return 1
        elif MODE == "huge":
            answer["result"] = "x" * 5000
        elif MODE == "error_kind":
            answer = {"id": rid, "error": {"kind": "exception", "message": "RuntimeError: boom"}, "last_error": [-1, "x"]}
        elif MODE == "refused":
            answer = {"id": rid, "error": {"kind": "bad_argument", "message": "no"}}
        write(json.dumps(answer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
