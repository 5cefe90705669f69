#include "model/capabilities.h"

namespace tandrel::model {

nlohmann::ordered_json PnlByBroker::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [broker, pnl] : brokers) j[broker] = pnl;
    j["total"] = total;
    return j;
}

double daily_pnl_total(const DailyPnl& pnl) {
    if (const auto* number = std::get_if<double>(&pnl)) return *number;
    return std::get<PnlByBroker>(pnl).total;
}

nlohmann::ordered_json BrokerBalance::to_json() const {
    nlohmann::ordered_json j;
    j["balance"] = balance;
    j["equity"] = equity;
    j["currency"] = currency;
    j["balance_usd"] = balance_usd;
    j["unrealized_pnl"] = unrealized_pnl;
    j["realized_pnl"] = realized_pnl;
    j["buying_power"] = buying_power;
    return j;
}

nlohmann::ordered_json BalancesWithCurrency::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& entry : brokers) j[entry.broker] = entry.to_json();
    j["combined_usd"] = combined_usd;
    return j;
}

nlohmann::ordered_json BrokerLiquidation::to_json() const {
    nlohmann::ordered_json j;
    if (error) {
        j["error"] = *error;
        return j;
    }
    j["orders_cancelled"] = orders_cancelled;
    j["positions_closed"] = positions_closed;
    j["errors"] = errors;
    if (success) j["success"] = *success;
    return j;
}

nlohmann::ordered_json EmergencyLiquidationResult::to_json() const {
    nlohmann::ordered_json j;
    j["success"] = success;
    j["orders_cancelled"] = orders_cancelled;
    j["positions_closed"] = positions_closed;
    j["errors"] = errors;
    if (timestamp) j["timestamp"] = iso8601_utc(*timestamp);
    if (!brokers.empty()) {
        nlohmann::ordered_json detail = nlohmann::ordered_json::object();
        for (const auto& broker : brokers) detail[broker.broker] = broker.to_json();
        j["brokers"] = std::move(detail);
    }
    return j;
}

nlohmann::ordered_json Candle::to_json() const {
    nlohmann::ordered_json j;
    j["open"] = open;
    j["high"] = high;
    j["low"] = low;
    j["close"] = close;
    j["volume"] = volume;
    j["time"] = time;
    return j;
}

}  // namespace tandrel::model
