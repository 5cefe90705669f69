"""Stand-in for MetaQuotes' MetaTrader5 package, for tests on machines without a terminal.

Same function names, answer types (named tuples with the MQL5 field names, a structured array for
bars) and last_error() codes as the real package; the terminal behind it is tandrel-sim-mt5,
reached over HTTP at the address in TANDREL_SIM_MT5 ("127.0.0.1:PORT"). A simulator that cannot
be reached is a terminal that is not running.
"""

import collections
import datetime
import json
import os
import urllib.error
import urllib.request

__version__ = "5.0.4424"
__author__ = "tandrel tests"

# last_error() codes, as the package documents them.
RES_S_OK = 1
RES_E_FAIL = -1
RES_E_INVALID_PARAMS = -2
RES_E_NO_MEMORY = -3
RES_E_NOT_FOUND = -4
RES_E_INVALID_VERSION = -5
RES_E_AUTH_FAILED = -6
RES_E_UNSUPPORTED = -7
RES_E_AUTO_TRADING_DISABLED = -8
RES_E_INTERNAL_FAIL = -10000
RES_E_INTERNAL_FAIL_SEND = -10001
RES_E_INTERNAL_FAIL_RECEIVE = -10002
RES_E_INTERNAL_FAIL_INIT = -10003
RES_E_INTERNAL_FAIL_CONNECT = -10004
RES_E_INTERNAL_FAIL_TIMEOUT = -10005

# The MQL5 constants the client uses.
TRADE_ACTION_DEAL = 1
TRADE_ACTION_PENDING = 5
TRADE_ACTION_SLTP = 6
TRADE_ACTION_MODIFY = 7
TRADE_ACTION_REMOVE = 8
TRADE_ACTION_CLOSE_BY = 10
ORDER_TYPE_BUY = 0
ORDER_TYPE_SELL = 1
ORDER_TYPE_BUY_LIMIT = 2
ORDER_TYPE_SELL_LIMIT = 3
ORDER_TYPE_BUY_STOP = 4
ORDER_TYPE_SELL_STOP = 5
ORDER_FILLING_FOK = 0
ORDER_FILLING_IOC = 1
ORDER_FILLING_RETURN = 2
ORDER_FILLING_BOC = 3
ORDER_TIME_GTC = 0
ORDER_TIME_DAY = 1
POSITION_TYPE_BUY = 0
POSITION_TYPE_SELL = 1
DEAL_ENTRY_IN = 0
DEAL_ENTRY_OUT = 1
DEAL_ENTRY_INOUT = 2
DEAL_ENTRY_OUT_BY = 3
TIMEFRAME_M1 = 1
TIMEFRAME_M5 = 5
TIMEFRAME_M15 = 15
TIMEFRAME_M30 = 30
TIMEFRAME_H1 = 0x4001
TIMEFRAME_H4 = 0x4004
TIMEFRAME_D1 = 0x4018
TRADE_RETCODE_REQUOTE = 10004
TRADE_RETCODE_DONE = 10009


def _fields(text):
    return tuple(text.split())


_ACCOUNT = _fields("""login trade_mode leverage limit_orders margin_so_mode trade_allowed trade_expert
    margin_mode currency_digits fifo_close balance credit profit equity margin margin_free margin_level
    margin_so_call margin_so_so margin_initial margin_maintenance assets liabilities commission_blocked
    name server currency company""")
_TERMINAL = _fields("""community_account community_connection connected dlls_allowed trade_allowed
    tradeapi_disabled email_enabled ftp_enabled notifications_enabled mqid build maxbars codepage
    ping_last community_balance retransmission company name language path data_path commondata_path""")
_SYMBOL = _fields("""custom chart_mode select visible session_deals session_buy_orders session_sell_orders
    volume volumehigh volumelow time digits spread spread_float ticks_bookdepth trade_calc_mode trade_mode
    start_time expiration_time trade_stops_level trade_freeze_level trade_exemode swap_mode
    swap_rollover3days margin_hedged_use_leg expiration_mode filling_mode order_mode order_gtc_mode
    option_mode option_right bid bidhigh bidlow ask askhigh asklow last lasthigh lastlow volume_real
    volumehigh_real volumelow_real option_strike point trade_tick_value trade_tick_value_profit
    trade_tick_value_loss trade_tick_size trade_contract_size trade_accrued_interest trade_face_value
    trade_liquidity_rate volume_min volume_max volume_step volume_limit swap_long swap_short
    margin_initial margin_maintenance session_volume session_turnover session_interest
    session_buy_orders_volume session_sell_orders_volume session_open session_close session_aw
    session_price_settlement session_price_limit_min session_price_limit_max margin_hedged
    price_change price_volatility price_theoretical price_greeks_delta price_greeks_theta
    price_greeks_gamma price_greeks_vega price_greeks_rho price_greeks_omega price_sensitivity
    basis category currency_base currency_profit currency_margin bank description exchange formula
    isin name page path""")
_TICK = _fields("time bid ask last volume time_msc flags volume_real")
_POSITION = _fields("""ticket time time_msc time_update time_update_msc type magic identifier reason
    volume price_open sl tp price_current swap profit symbol comment external_id""")
_ORDER = _fields("""ticket time_setup time_setup_msc time_done time_done_msc time_expiration type type_time
    type_filling state magic position_id position_by_id reason volume_initial volume_current price_open
    sl tp price_current price_stoplimit symbol comment external_id""")
_DEAL = _fields("""ticket order time time_msc type entry magic position_id reason volume price commission
    swap profit fee symbol comment external_id""")
_REQUEST = _fields("""action magic order symbol volume price stoplimit sl tp deviation type type_filling
    type_time expiration comment position position_by""")
_SEND_RESULT = _fields("retcode deal order volume price bid ask comment request_id retcode_external request")
_CHECK_RESULT = _fields("retcode balance equity profit margin margin_free margin_level comment request")
_RATE = _fields("time open high low close tick_volume spread real_volume")
_TEXT_FIELDS = frozenset(_fields("""name server currency company email mqid language path data_path
    commondata_path basis category currency_base currency_profit currency_margin bank description
    exchange formula isin page symbol comment external_id"""))

AccountInfo = collections.namedtuple("AccountInfo", _ACCOUNT)
TerminalInfo = collections.namedtuple("TerminalInfo", _TERMINAL)
SymbolInfo = collections.namedtuple("SymbolInfo", _SYMBOL)
Tick = collections.namedtuple("Tick", _TICK)
TradePosition = collections.namedtuple("TradePosition", _POSITION)
TradeOrder = collections.namedtuple("TradeOrder", _ORDER)
TradeDeal = collections.namedtuple("TradeDeal", _DEAL)
TradeRequest = collections.namedtuple("TradeRequest", _REQUEST)
OrderSendResult = collections.namedtuple("OrderSendResult", _SEND_RESULT)
OrderCheckResult = collections.namedtuple("OrderCheckResult", _CHECK_RESULT)


class _Dtype:
    def __init__(self, names):
        self.names = names


class _Rates:
    """What numpy's structured array offers to a reader: dtype.names, len, rows as tuples."""

    def __init__(self, rows):
        self.dtype = _Dtype(_RATE)
        self._rows = [tuple(r.get(f, 0) for f in _RATE) for r in rows]

    def __len__(self):
        return len(self._rows)

    def __iter__(self):
        return iter(self._rows)

    def __getitem__(self, i):
        return self._rows[i]


_state = {"initialized": False, "last_error": (RES_S_OK, "Success")}


def _record(kind, fields, obj):
    if not isinstance(obj, dict):
        return None
    values = {}
    for f in fields:
        v = obj.get(f)
        if v is None:
            v = "" if f in _TEXT_FIELDS else 0
        values[f] = v
    if "request" in values and isinstance(obj.get("request"), dict):
        values["request"] = _record(TradeRequest, _REQUEST, obj["request"])
    return kind(**values)


def _seconds(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=datetime.timezone.utc)
        return int(value.timestamp())
    return value


def _call(name, args, needs_init=True):
    """The simulator's answer to one call: (result, ok). Sets last_error."""
    if needs_init and not _state["initialized"]:
        _state["last_error"] = (RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection")
        return None, False
    address = os.environ.get("TANDREL_SIM_MT5", "")
    if not address:
        _state["last_error"] = (RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, MetaTrader 5 x64 not found")
        return None, False
    body = json.dumps({"args": args}).encode("utf-8")
    request = urllib.request.Request("http://%s/terminal/%s" % (address, name), data=body,
                                     headers={"Content-Type": "application/json"}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            answer = json.loads(reply.read().decode("utf-8"))
    except urllib.error.URLError:
        _state["initialized"] = False
        _state["last_error"] = (RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, MetaTrader 5 x64 not found")
        return None, False
    except (OSError, ValueError):
        _state["last_error"] = (RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed")
        return None, False
    if answer.get("fault") == "exit":
        # The simulator asks this process to die in the middle of the call, the way a crashed
        # or killed bridge does.
        os._exit(9)
    code, text = answer.get("last_error") or (RES_S_OK, "Success")
    _state["last_error"] = (int(code), str(text))
    return answer.get("result"), bool(answer.get("ok", answer.get("result") is not None))


def initialize(path=None, login=None, password=None, server=None, timeout=None, portable=False):
    args = {k: v for k, v in (("path", path), ("login", login), ("server", server),
                              ("timeout", timeout), ("portable", portable)) if v is not None}
    if password is not None:
        args["password"] = "***"
    result, ok = _call("initialize", args, needs_init=False)
    _state["initialized"] = bool(ok and result)
    return _state["initialized"]


def shutdown():
    if _state["initialized"]:
        _call("shutdown", {})
    _state["initialized"] = False
    _state["last_error"] = (RES_S_OK, "Success")
    return None


def last_error():
    return _state["last_error"]


def version():
    result, ok = _call("version", {})
    return tuple(result) if ok and isinstance(result, list) else None


def terminal_info():
    result, ok = _call("terminal_info", {})
    return _record(TerminalInfo, _TERMINAL, result) if ok else None


def account_info():
    result, ok = _call("account_info", {})
    return _record(AccountInfo, _ACCOUNT, result) if ok else None


def symbols_total():
    result, ok = _call("symbols_total", {})
    return result if ok else None


def symbols_get(group=None):
    result, ok = _call("symbols_get", {} if group is None else {"group": group})
    if not ok or not isinstance(result, list):
        return None
    return tuple(_record(SymbolInfo, _SYMBOL, s) for s in result)


def symbol_info(symbol):
    result, ok = _call("symbol_info", {"symbol": symbol})
    return _record(SymbolInfo, _SYMBOL, result) if ok else None


def symbol_info_tick(symbol):
    result, ok = _call("symbol_info_tick", {"symbol": symbol})
    return _record(Tick, _TICK, result) if ok else None


def symbol_select(symbol, enable=True):
    result, ok = _call("symbol_select", {"symbol": symbol, "enable": bool(enable)})
    return bool(ok and result)


def _list(name, kind, fields, args):
    result, ok = _call(name, args)
    if not ok or not isinstance(result, list):
        return None
    return tuple(_record(kind, fields, r) for r in result)


def positions_total():
    result, ok = _call("positions_total", {})
    return result if ok else None


def positions_get(symbol=None, group=None, ticket=None):
    args = {k: v for k, v in (("symbol", symbol), ("group", group), ("ticket", ticket)) if v is not None}
    return _list("positions_get", TradePosition, _POSITION, args)


def orders_total():
    result, ok = _call("orders_total", {})
    return result if ok else None


def orders_get(symbol=None, group=None, ticket=None):
    args = {k: v for k, v in (("symbol", symbol), ("group", group), ("ticket", ticket)) if v is not None}
    return _list("orders_get", TradeOrder, _ORDER, args)


def _history_args(date_from, date_to, group, ticket, position):
    args = {}
    if date_from is not None:
        args["date_from"] = _seconds(date_from)
    if date_to is not None:
        args["date_to"] = _seconds(date_to)
    for k, v in (("group", group), ("ticket", ticket), ("position", position)):
        if v is not None:
            args[k] = v
    return args


def history_deals_get(date_from=None, date_to=None, group=None, ticket=None, position=None):
    return _list("history_deals_get", TradeDeal, _DEAL, _history_args(date_from, date_to, group, ticket, position))


def history_orders_get(date_from=None, date_to=None, group=None, ticket=None, position=None):
    return _list("history_orders_get", TradeOrder, _ORDER, _history_args(date_from, date_to, group, ticket, position))


def copy_rates_from_pos(symbol, timeframe, start_pos, count):
    result, ok = _call("copy_rates_from_pos", {"symbol": symbol, "timeframe": timeframe,
                                               "start_pos": start_pos, "count": count})
    if not ok or not isinstance(result, list):
        return None
    return _Rates([r for r in result if isinstance(r, dict)])


def _trade(name, kind, fields, request):
    if not isinstance(request, dict):
        _state["last_error"] = (RES_E_INVALID_PARAMS, "Invalid arguments")
        return None
    result, ok = _call(name, {"request": request})
    return _record(kind, fields, result) if ok else None


def order_check(request):
    return _trade("order_check", OrderCheckResult, _CHECK_RESULT, request)


def order_send(request):
    return _trade("order_send", OrderSendResult, _SEND_RESULT, request)
