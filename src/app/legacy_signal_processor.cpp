/*
 * Picks at most one fresh signal out of the server's answer and judges it before anything goes to
 * the broker. fetch_latest_signal filters by the handled ids and the last id seen; validate_signal
 * then checks the form, can_execute_signal the account, and mark_signal_as_processed closes the
 * signal here and on the server. Both checks read the JSON through read_legacy_signal, so they
 * agree on the defaults. The handled ids live in memory and start empty in a new process.
 */
#include "app/legacy_signal_processor.h"

#include <cmath>

#include <fmt/format.h>

#include "model/trading_types.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/pyformat.h"

namespace tandrel::app {

namespace jr = platform::json_read;

namespace {

// Drops NaN and infinity along with unreadable values, so the comparisons and the cost calculation
// below work on real numbers.
std::optional<double> finite_number(const nlohmann::json& j, std::string_view key) {
    const std::optional<double> v = jr::opt_number_lenient(j, key);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Zero counts as not given: a price of 0 reads as a market order and a stop_loss of 0 as no stop.
// Negative values pass; for the price, validate_signal turns them down on BUY and SELL.
std::optional<double> non_zero(const nlohmann::json& j, std::string_view key) {
    const std::optional<double> v = finite_number(j, key);
    if (!v || *v == 0.0) return std::nullopt;
    return v;
}

// No adapter, a failed read and no holding all come back as no position, so the callers refuse in
// all three cases. A negative quantity counts as open, since the test is for non-zero.
std::optional<model::Position> open_position(model::BrokerAdapter* broker, const std::string& symbol) {
    if (!broker) return std::nullopt;
    const auto positions = broker->get_positions();
    if (!positions) return std::nullopt;
    for (const model::Position& p : *positions) {
        if (p.symbol == symbol && p.quantity != 0.0) return p;
    }
    return std::nullopt;
}

}  // namespace

LegacySignal read_legacy_signal(const nlohmann::json& signal) {
    LegacySignal s;
    s.id = jr::opt_int(signal, "id");
    s.action_type = jr::get_string(signal, "action_type", "");
    s.symbol = jr::get_string(signal, "symbol", "");
    s.quantity = finite_number(signal, "quantity");
    s.price = non_zero(signal, "price");
    s.stop_loss = non_zero(signal, "stop_loss");
    s.take_profit = non_zero(signal, "take_profit");
    s.trail_amount = finite_number(signal, "trail_amount").value_or(2.5);
    s.tif = jr::get_string(signal, "tif", "DAY");
    s.order_id = jr::get_string(signal, "order_id", "");
    return s;
}

SignalProcessor::SignalProcessor(server::ServerClient& server, std::string master_token, model::BrokerAdapter* broker)
    : server_(server),
      master_token_(std::move(master_token)),
      broker_(broker),
      log_(platform::get_logger("signal_processor")) {}

std::optional<nlohmann::json> SignalProcessor::fetch_latest_signal() {
    const server::Answer<server::LatestSignal> answer = server_.get_latest_signal(master_token_);
    if (!answer.answered()) {
        log_->debug("Error obteniendo senal: {}", server::failure_text(answer));
        return std::nullopt;
    }
    if (answer.status == 404) {
        log_->warn("Token invalido o no registrado");
        return std::nullopt;
    }
    if (answer.status == 401) {
        log_->error("Error de autenticacion - verificar token");
        return std::nullopt;
    }
    if (answer.status != 200 || !answer.data) return std::nullopt;
    if (answer.data->trading_paused) {
        // The signal of a paused answer is not recorded in last_signal_id_, so it can still be
        // handed out as new after the pause. The failed requests above leave the flag as it was.
        trading_paused_ = true;
        log_->info("Trading pausado por el usuario");
        return std::nullopt;
    }
    trading_paused_ = false;
    if (!answer.data->signal) return std::nullopt;
    const nlohmann::json& signal = *answer.data->signal;
    const std::optional<long long> id = jr::opt_int(signal, "id");
    if (id && processed_.count(*id)) {
        log_->warn("[DUPLICATE] Señal #{} ya procesada - IGNORANDO", *id);
        return std::nullopt;
    }
    if (id != last_signal_id_) {
        // Recorded before the caller does anything with the signal: the next poll does not hand
        // out the same id again, even when its handling failed.
        last_signal_id_ = id;
        log_->info("[NEW SIGNAL] Señal #{} recibida", id ? std::to_string(*id) : std::string("None"));
        return signal;
    }
    log_->debug("Senal #{} ya vista", id ? std::to_string(*id) : std::string("None"));
    return std::nullopt;
}

bool SignalProcessor::mark_signal_as_processed(long long signal_id) {
    // Joins the set before the request, so a failed POST does not make this process handle the
    // signal again while the id is kept.
    processed_.insert(signal_id);
    if (processed_.size() > kLegacyProcessedIdsKept) {
        // At 1001 ids the 100 smallest go and 901 stay.
        for (std::size_t i = 0; i < kLegacyProcessedIdsDropped && !processed_.empty(); ++i) {
            processed_.erase(processed_.begin());  // the numerically smallest
        }
    }
    const server::Reply reply = server_.mark_signal_processed(master_token_, signal_id);
    if (!reply.answered()) {
        log_->error("Error marcando senal como procesada: {}", server::failure_text(reply));
        return false;
    }
    if (reply.status != 200) {
        log_->warn("No se pudo marcar senal #{} como procesada: {}", signal_id, reply.status);
        return false;
    }
    return true;
}

SignalCheck SignalProcessor::validate_signal(const nlohmann::json& signal) const {
    const LegacySignal s = read_legacy_signal(signal);
    // Every order names its signal at the broker and in the journal: no id, no order.
    if (!s.id || *s.id <= 0) return {false, "Missing required field: id"};
    // Placed before the symbol check because closing everything needs no symbol; the id tested
    // above is still required.
    if (s.action_type == "CLOSE_ALL") return {};
    if (s.action_type.empty()) return {false, "Missing required field: action_type"};
    if (s.symbol.empty()) return {false, "Missing required field: symbol"};
    if (s.action_type == "BUY" || s.action_type == "SELL") {
        if (!signal.is_object() || !signal.contains("quantity")) return {false, "Missing quantity for BUY/SELL"};
        if (!s.quantity || !(*s.quantity > 0.0)) return {false, "Invalid quantity for BUY/SELL"};
        if (s.price && !(*s.price > 0.0)) return {false, "Invalid price for BUY/SELL"};
    }
    return {};
}

SignalCheck SignalProcessor::can_execute_signal(const nlohmann::json& signal) const {
    const LegacySignal s = read_legacy_signal(signal);
    const double quantity = s.quantity.value_or(0.0);
    if (s.action_type == "BUY") {
        // A market order has no price to multiply, so its cost is not checked here.
        if (!s.price) return {};
        const double required = quantity * *s.price;
        std::optional<model::AccountInfo> account;
        // Without an adapter or account data the buying power is 0, so a buy with a positive cost
        // is refused. With data, 10 shares at 50 need 500: a buying power of 499.99 is refused,
        // 500 passes.
        if (broker_) account = broker_->get_account_info();
        const double buying_power = account ? account->buying_power : 0.0;
        if (buying_power < required) {
            return {false, fmt::format("Insufficient capital: need ${}, have ${}", platform::pyfmt(required, ".2f"),
                                       platform::pyfmt(buying_power, ".2f"))};
        }
        return {};
    }
    if (s.action_type == "SELL") {
        const auto position = open_position(broker_, s.symbol);
        if (!position) return {false, "No position to sell for " + s.symbol};
        if (position->quantity < quantity) {
            return {false, fmt::format("Insufficient shares: trying to sell {}, have {}", model::quantity_text(quantity),
                                       model::quantity_text(position->quantity))};
        }
        return {};
    }
    if (s.action_type == "UPDATE_STOP") {
        if (!open_position(broker_, s.symbol)) return {false, "No position for trailing stop on " + s.symbol};
    }
    return {};
}

}  // namespace tandrel::app
