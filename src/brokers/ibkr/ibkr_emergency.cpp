#include "brokers/ibkr/ibkr_emergency.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "brokers/ibkr/emergency_client.h"
#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/ibkr_orders.h"
#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/order_building.h"
#include "brokers/ibkr/order_lookup.h"
#include "brokers/ibkr/routed_clients.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

nlohmann::ordered_json EmergencyClientStatus::to_json() const {
    nlohmann::ordered_json j{{"enabled", enabled}, {"connected", connected}, {"client_id", nullptr}};
    if (client_id) j["client_id"] = *client_id;
    return j;
}

IbkrEmergency::IbkrEmergency(IbkrConnection& connection, const RoutedClients& clients, IbkrOrders& orders)
    : log_(platform::get_logger("ibkr_adapter")), connection_(connection), clients_(clients), orders_(orders) {}

model::EmergencyLiquidationResult IbkrEmergency::emergency_liquidate_all() {
    if (auto client = clients_.emergency()) {
        log_->critical(" LIQUIDACIÓN DE EMERGENCIA via Cliente Separado");
        return client->liquidate_all();
    }
    log_->critical(" LIQUIDACIÓN DE EMERGENCIA via conexion principal");
    return simple_liquidation();
}

model::EmergencyLiquidationResult IbkrEmergency::simple_liquidation() {
    model::EmergencyLiquidationResult result;
    try {
        if (!connection_.is_connected()) {
            result.errors.push_back("No conectado");
            result.failure = model::OrderFailure::not_connected;
            return result;
        }
        const std::string rule = platform::rule('=', 70);
        log_->critical(rule);
        log_->critical(" LIQUIDACIÓN DE EMERGENCIA (simple)");
        log_->critical(rule);
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& c = main.connection();
        try {
            bool unreachable = false;
            for (const auto& o : all_open_orders(c)) {
                try {
                    if (clients_.cancel_on_owner(c, o)) ++result.orders_cancelled;
                } catch (...) {
                    unreachable = true;  // passed over here; the global cancel below takes it
                    ++result.orders_cancelled;
                }
            }
            if (unreachable) c.req_global_cancel();
            c.pump(1s);
        } catch (const std::exception& e) {
            result.errors.push_back(fmt::format("Error cancelando ordenes: {}", e.what()));
            result.failure = model::graver_failure(result.failure, model::OrderFailure::temporary);
        }
        try {
            const std::string account = connection_.account_id();
            std::vector<tws::Position> open;
            for (const auto& p : c.positions()) {
                if (p.position != 0.0 && (account.empty() || p.account == account)) open.push_back(p);
            }
            for (const auto& p : open) {
                const std::string symbol = describe_instrument(p.contract);
                try {
                    // A stock goes on a new SMART stock contract carrying its conId; an option or
                    // a future on its own contract (a stock contract would not name it).
                    tws::Contract contract;
                    if (is_stock(p.contract)) {
                        contract = stock_contract(p.contract.symbol);
                        contract.conId = p.contract.conId;
                    } else {
                        contract = closing_contract(c, p);
                    }
                    tws::Order order = market_order(p.position > 0 ? "SELL" : "BUY", std::fabs(p.position), "DAY");
                    order.account = p.account;
                    const std::int64_t id = c.place_order(contract, order).order.orderId;
                    c.pump(500ms);
                    const tws::Trade* t = c.trade(id);
                    const std::string status = t && !t->orderStatus.status.empty() ? t->orderStatus.status : "Unknown";
                    // A refusal (201, ...) ends the order as Inactive: not a close either.
                    const bool refused = t && t->endedBy.has_value();
                    if (status != "Cancelled" && status != "ApiCancelled" && !refused) {
                        ++result.positions_closed;
                        log_->critical("    {}: Cerrada (status: {})", symbol, status);
                    } else {
                        const std::string msg = fmt::format("{}: Orden rechazada ({})", symbol, status);
                        result.errors.push_back(msg);
                        result.failure = model::graver_failure(result.failure, model::OrderFailure::rejected);
                        log_->critical("    {}", msg);
                    }
                } catch (const std::exception& e) {
                    result.errors.push_back(e.what());
                    result.failure = model::graver_failure(result.failure, liquidation_close_failure(e));
                    log_->critical("    Error cerrando posicion: {}", e.what());
                }
            }
            c.pump(2s);
        } catch (const std::exception& e) {
            result.errors.push_back(fmt::format("Error cerrando posiciones: {}", e.what()));
            result.failure = model::graver_failure(result.failure, model::OrderFailure::temporary);
        }
        main.note_state();
        result.success = result.errors.empty();
        if (!result.success && result.failure == model::OrderFailure::none) result.failure = model::OrderFailure::temporary;
        log_->critical(" Resultado: {} cerradas, {} ordenes canceladas, {} errores", result.positions_closed,
                       result.orders_cancelled, result.errors.size());
    } catch (const std::exception& e) {
        result.errors.push_back(e.what());
        result.success = false;
        result.failure = model::graver_failure(result.failure, model::OrderFailure::temporary);
    }
    return result;
}

bool IbkrEmergency::emergency_close_symbol(const std::string& symbol, std::optional<double> quantity) {
    try {
        if (auto client = clients_.emergency()) return client->close_symbol(symbol, quantity);
        return orders_.close_position(symbol, quantity).success;
    } catch (...) {
        return false;
    }
}

EmergencyClientStatus IbkrEmergency::get_emergency_client_status() const {
    EmergencyClientStatus s;
    if (auto client = clients_.emergency()) {
        s.enabled = true;
        s.connected = client->is_connected();
        s.client_id = client->client_id();
    }
    return s;
}

}  // namespace tandrel::brokers::ibkr
