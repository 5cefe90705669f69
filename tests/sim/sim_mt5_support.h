#pragma once
// The MT5 terminal simulator in-process: calls as the stand-in package makes them.
#include <string>

#include <gtest/gtest.h>

#include "terminal.h"

namespace tandrel::sim::mt5::testing {

inline Settings quiet(const std::string& profile = "metaquotes") {
    Settings s;
    s.profile = profile;
    s.tick_ms = 0;
    return s;
}

inline Json deal(const std::string& symbol, int type, double volume, int filling = mql::kFillFok) {
    return Json{{"action", mql::kActionDeal}, {"symbol", symbol}, {"type", type}, {"volume", volume},
                {"type_filling", filling}, {"deviation", 20}, {"magic", 234000}, {"comment", "QUIBEX"}};
}

inline Json with(Json j, const Json& changes) {
    j.update(changes);
    return j;
}

// order_send's return code (the request at the current price for instant execution).
inline int send(Terminal& t, Json request) {
    if (!request.contains("price") && request.contains("symbol")) {
        const Json tick = t.call("symbol_info_tick", Json{{"symbol", request["symbol"]}}).result;
        if (tick.is_object()) request["price"] = request["type"] == mql::kBuy ? tick["ask"] : tick["bid"];
    }
    const CallAnswer a = t.call("order_send", Json{{"request", request}});
    EXPECT_TRUE(a.ok);
    return a.result.value("retcode", -1);
}

inline Json positions(Terminal& t, const std::string& symbol = "") {
    return t.call("positions_get", symbol.empty() ? Json::object() : Json{{"symbol", symbol}}).result;
}

}  // namespace tandrel::sim::mt5::testing
