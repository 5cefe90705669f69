#pragma once
// A session that runs into the US market's close: the client's end-of-day liquidation in two
// waves (15:57:30 and 15:59:30 New York) seen at TWS, the account flat afterwards, and the daily
// summary asked for at the server (and relayed to the user's chat) two minutes after the close.
//
// The scenario's "market_close" section says what must happen:
//   "market_close": {"first_wave_at": "2026-12-18T20:57:30Z", "second_wave_at": "2026-12-18T20:59:30Z",
//                    "first_wave_fill_ratio": 0.5,
//                    "first_wave": {"AAPL": {"action": "SELL", "quantity": 26}, ...}}
// A fill ratio below 1 makes TWS fill only that share of every first-wave order, so that the
// second wave has something left to close: exactly what the first left, symbol by symbol.
#include <map>
#include <string>
#include <vector>

#include "session/child_process.h"
#include "session/readback.h"
#include "session/scenario.h"

namespace tandrel::tools {

class TradingSession;

struct CloseOrder {
    std::string symbol, action, status;
    double quantity = 0;
    double filled = 0;
    long long time_ms = 0;  // TWS's clock
};

struct MarketCloseReadback {
    std::vector<CloseOrder> before_first_wave;  // the signals' orders
    std::vector<CloseOrder> first_wave;
    std::vector<CloseOrder> second_wave;
    Json daily_summaries = Json::array();  // the server's records of the summary requests
    Json summary_relays = Json::array();   // the summaries relayed to the user's chat
};

// Plays the close after the signals: arms the partial fills of the first wave, restores full
// fills before the second, and waits until the server has the daily summary request (false when
// it did not come before the deadline).
bool play_market_close(TradingSession& session, Millis deadline);

MarketCloseReadback read_market_close(const Scenario& scenario, const JsonHttp& server, const JsonHttp& tws,
                                      const std::string& master_token);

// Every way the close differs from the scenario; console: the client's console, for its wave lines.
std::vector<std::string> check_market_close(const Scenario& scenario, const MarketCloseReadback& close,
                                            const SessionReadback& session, const std::string& console);

// Orders per symbol and wave, and the daily summary.
std::string render_market_close(const MarketCloseReadback& close);

}  // namespace tandrel::tools
