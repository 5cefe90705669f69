#pragma once
// The once-a-minute evaluation of one orphan and its closes: the profit steps (a third of the
// original size at +0.5 %, another at +1.0 %, the rest at +1.5 %), the whole close at +1.5 %
// before any step, the stops (-2 %, then -0.6 % after the first step), the reversal close from
// the candle analyser, and close-all. Every close goes to the broker that holds the orphan
// (OrphanCloseRoute) and a successful one is reported to the server.
//
// A close whose outcome is unknown is never sent again blindly: the orphan keeps the close's
// reference and the next evaluation (or a hand-back) first asks the broker what became of it.
// A close the broker refuses pauses the orphan's closes, doubling the pause at each refusal
// (one check interval, then two, four, ... at most an hour), so a refused order is not sent
// again every minute.
//
// Runs on the monitor's thread (evaluate) or on the caller's (close_all_with_profit, resolve
// during a hand-back); the registry's exclusive work marks keep any two of them off one orphan.
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "safety/candle_patterns.h"
#include "safety/orphan_close_route.h"
#include "safety/orphan_registry.h"
#include "safety/orphan_server_link.h"

namespace tandrel::safety {

enum class Resolution {
    nothing_pending,  // no close of unknown outcome
    settled,          // the earlier close ended; what it filled is booked and reported
    still_unknown,    // the broker has not said yet: nothing may be sent
};

class OrphanEvaluator {
public:
    OrphanEvaluator(OrphanRegistry& registry, model::BrokerAdapter& broker, OrphanServerLink& server,
                    const OrphanConfig& config, const CandlePatternAnalyzer* analyser);

    // One evaluation of the orphan a snapshot shows (skipped when it is gone or being worked on).
    void evaluate(const OrphanPosition& snapshot);
    // Asks the broker about the orphan's close of unknown outcome, books what it filled.
    Resolution resolve_unresolved(OrphanPosition& orphan);
    // Closes every orphan that still has a quantity, whatever its P&L ("market_close"); returns
    // how many were sent to a close.
    int close_all_with_profit();

    // Removes the orphan with its log line.
    void remove_orphan(const std::string& orphan_key);

private:
    void evaluate_owned(OrphanPosition& o);
    // Sends one close; the units closed, or nothing.
    std::optional<double> close_partial(OrphanPosition& o, double quantity, const std::string& reason_code,
                                        const std::string& reason_text, std::optional<std::size_t> step);
    void close_full(OrphanPosition& o, const std::string& reason_code, const std::string& reason_text);
    // Books units closed: the step taken (its stop), the rest, the removal when nothing remains.
    void book_close(OrphanPosition& o, double closed, std::optional<std::size_t> step);
    void report(const OrphanPosition& o, double closed, double close_price, const std::string& reason_code);
    void note_refusal(OrphanPosition& o);
    std::optional<std::vector<model::Candle>> get_candles(const std::string& symbol);

    OrphanRegistry& registry_;
    model::BrokerAdapter& broker_;
    OrphanServerLink& server_;
    const OrphanConfig& config_;
    const CandlePatternAnalyzer* analyser_;
    OrphanCloseRoute route_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::safety
