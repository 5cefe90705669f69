#pragma once
// Orders on the terminal: market deals that close an opposite ticket instead of opening a
// hedge, closes ticket by ticket (never more than a ticket holds), partial closes, and the
// result records of place_order. Every request carries the magic number and, as its comment,
// the signal's broker-side reference when there is one ("tdl-<signal>-<attempt>", at most 31
// characters, which is what a comment holds; a longer one is refused before sending) or the
// adapter's own text ("QUIBEX BUY", "QUIBEX CLOSE") otherwise.
//
// Never sent twice: a request answered 10030 (filling mode refused, nothing done) is sent again
// with the symbol's other filling modes, and the one that works is cached; a request whose
// outcome is unknown (the bridge died or timed out after the write, or the server answered
// 10011/10012) is looked up by its reference (Mt5OrderFates) and never sent again.
// Every failed result carries its model::OrderFailure (table in retcodes.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "brokers/mt5/mt5_account.h"
#include "brokers/mt5/mt5_connection.h"
#include "brokers/mt5/order_fates.h"
#include "brokers/mt5/symbol_resolver.h"
#include "model/capabilities.h"
#include "model/order_result.h"
#include "model/order_tracking.h"
#include "model/trading_types.h"

namespace tandrel::brokers::mt5 {

inline constexpr std::size_t kCommentMaxLength = 31;
inline constexpr int kActionDeal = 1, kActionSltp = 6, kActionRemove = 8;
inline constexpr int kOrderTypeBuy = 0, kOrderTypeSell = 1;
inline constexpr int kTimeGtc = 0;

// One sent request's end as the orders see it.
struct SendAnswer {
    terminal::OrderSendOutcome outcome;
    int filling = 0;  // the filling mode of the request that was answered last
};

class Mt5Orders {
public:
    using SettledHook = std::function<void(const model::BrokerOrderFate&)>;

    Mt5Orders(Mt5Connection& connection, SymbolResolver& symbols, AccountReader& account, Mt5OrderFates& fates);

    // Called with the final fate of every referenced order this adapter sends.
    void set_settled_hook(SettledHook hook) { settled_ = std::move(hook); }

    model::TradeExecution execute_trade(const model::TradeSignal& signal, const std::string& broker_ref);
    model::TradeExecution close_position(const std::string& symbol, std::optional<double> quantity,
                                         const std::string& broker_ref);
    model::TradeExecution close_position_partial(const std::string& symbol, double fraction,
                                                 const std::string& broker_ref);
    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type, std::optional<double> limit_price,
                                   const std::string& broker_ref);

    // Sends one request; 10030 is retried with the symbol's other filling modes.
    SendAnswer send(terminal::TradeRequest request, const terminal::SymbolInfo& symbol);

private:
    model::TradeExecution unknown_outcome(const std::string& broker_ref, const std::string& detail);
    void tell_settled(const std::string& broker_ref, const model::TradeExecution& execution, const std::string& side,
                      double quantity);

    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    SymbolResolver& symbols_;
    AccountReader& account_;
    Mt5OrderFates& fates_;
    SettledHook settled_;
};

// A failed execution with status REJECTED, the message and the failure kind.
model::TradeExecution failed_execution(std::string message, model::OrderFailure failure);

// The failure kind of a request that did not reach the trade server.
model::OrderFailure not_sent_failure(const terminal::OrderSendOutcome& outcome);

}  // namespace tandrel::brokers::mt5
