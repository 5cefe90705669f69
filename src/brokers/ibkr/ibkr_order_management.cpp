#include "brokers/ibkr/ibkr_order_management.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "brokers/ibkr/connection_tasks.h"
#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/mapping.h"
#include "brokers/ibkr/order_building.h"
#include "brokers/ibkr/order_lookup.h"
#include "brokers/ibkr/price_ticks.h"
#include "brokers/ibkr/routed_clients.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kTrailingWait = 1s;
constexpr platform::Duration kBracketWait = 30s;
constexpr platform::Duration kBracketLook = 100ms;

std::string py_value(std::optional<double> v) {
    if (!v) return "None";
    std::string s = fmt::format("{}", *v);
    if (s.find_first_of(".e") == std::string::npos && std::isfinite(*v)) s += ".0";
    return s;
}

std::optional<std::int64_t> parse_order_id(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used != text.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

nlohmann::ordered_json open_order_record(const OpenOrderView& o) {
    return {{"order_id", std::to_string(o.order_id)},
            {"symbol", o.symbol},
            {"action", o.action},
            {"quantity", o.quantity},
            {"order_type", o.order_type},
            {"status", o.status},
            {"filled", o.filled},
            {"remaining", o.remaining}};
}

}  // namespace

nlohmann::ordered_json TrailingStopResult::to_json() const {
    nlohmann::ordered_json j{{"success", success}};
    if (success && order_id) {
        j["order_id"] = *order_id;
    } else {
        j["message"] = message;
    }
    return j;
}

IbkrOrderManagement::IbkrOrderManagement(IbkrConnection& connection, const RoutedClients& clients)
    : log_(platform::get_logger("ibkr_adapter")), connection_(connection), clients_(clients) {}

TrailingStopResult IbkrOrderManagement::place_trailing(const std::string& symbol, double quantity, double trail_amount,
                                               bool is_long, const std::string& tif, bool log_errors) {
    TrailingStopResult result;
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        if (!ib.is_connected()) {
            result.message = "Not connected";
            return result;
        }
        const CompletedContract completed = complete_contract(ib, stock_contract(symbol));
        tws::Order order;
        order.action = is_long ? "SELL" : "BUY";
        order.orderType = "TRAIL";
        order.totalQuantity = quantity;
        order.auxPrice = round2(trail_amount);
        order.tif = tif;
        order.account = connection_.account_id();
        align_order_prices(order, symbol, completed.min_tick);
        const std::int64_t id = ib.place_order(completed.contract, order).order.orderId;
        const auto status = [&] {
            const tws::Trade* t = ib.trade(id);
            return t ? t->orderStatus.status : std::string();
        };
        ib.pump_until(
            [&] {
                const std::string s = status();
                return s == "Submitted" || s == "PreSubmitted" || tws::is_done_status(s) || s == "Inactive";
            },
            kTrailingWait);
        main.note_state();
        const std::string s = status();
        if (s == "Submitted" || s == "PreSubmitted") {
            result.success = true;
            result.order_id = id;
        } else {
            result.message = s;
        }
        return result;
    } catch (const std::exception& e) {
        if (log_errors) log_->error("Error estableciendo trailing stop: {}", e.what());
        result.success = false;
        result.message = e.what();
        return result;
    }
}

bool IbkrOrderManagement::update_trailing_stop(const std::string& symbol, double stop_price, std::optional<double> trailing_pct) {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        if (!ib.is_connected()) throw std::runtime_error("not connected to TWS");
        for (const auto& o : all_open_orders(ib)) {
            if (o.symbol != symbol || o.order_type.find("STP") == std::string::npos) continue;
            if (o.action != "SELL" && o.action != "BUY") continue;
            clients_.cancel_on_owner(ib, o);
            log_->info("Cancelada orden de stop antigua {}", o.order_id);
        }
        const std::string account = connection_.account_id();
        std::optional<tws::Position> found;
        for (const auto& p : ib.positions()) {
            if (p.account == account && is_stock_of(p.contract, symbol)) {
                found = p;
                break;
            }
        }
        if (!found) {
            log_->warn("No se encontro posicion para {}", symbol);
            return false;
        }
        const CompletedContract completed = complete_contract(ib, stock_contract(symbol));
        tws::Order order;
        order.action = found->position > 0 ? "SELL" : "BUY";
        order.totalQuantity = std::fabs(found->position);
        order.tif = kDayTif;
        order.account = account;
        if (trailing_pct && *trailing_pct != 0.0) {
            order.orderType = "TRAIL";
            order.trailingPercent = *trailing_pct;
        } else {
            order.orderType = "STP";
            order.auxPrice = stop_price;
        }
        align_order_prices(order, symbol, completed.min_tick);
        ib.place_order(completed.contract, order);
        ib.pump(platform::Duration::zero());
        main.note_state();
        log_->info(" Trailing stop actualizado para {}: ${}", symbol, platform::pyfmt(stop_price, ".2f"));
        return true;
    } catch (const std::exception& e) {
        log_->error("Error actualizando trailing stop: {}", e.what());
        return false;
    }
}

model::TradeExecution IbkrOrderManagement::place_bracket_order(const std::string& symbol, model::OrderAction action,
                                                       double quantity, std::optional<double> entry_price,
                                                       std::optional<double> stop_loss,
                                                       std::optional<double> take_profit) {
    std::optional<std::int64_t> parent_id;
    bool sending = false;
    bool connected = true;
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        connected = ib.is_connected();
        if (!connected) throw std::runtime_error("not connected to TWS");
        const CompletedContract completed = complete_contract(ib, stock_contract(symbol));
        const std::string parent_action = order_action(action);
        const std::string child_action = parent_action == "BUY" ? "SELL" : "BUY";
        const std::string account = connection_.account_id();

        std::vector<tws::Order> group;
        tws::Order parent;
        parent.orderId = ib.next_order_id();
        parent.action = parent_action;
        parent.totalQuantity = quantity;
        if (entry_price && *entry_price != 0.0) {
            parent.orderType = "LMT";
            parent.lmtPrice = *entry_price;
        } else {
            parent.orderType = "MKT";
        }
        parent.tif = kDayTif;
        parent.transmit = false;
        parent.account = account;
        parent_id = parent.orderId;
        group.push_back(parent);
        if (stop_loss) {
            tws::Order stop;
            stop.orderId = ib.next_order_id();
            stop.action = child_action;
            stop.totalQuantity = quantity;
            stop.orderType = "STP";
            stop.auxPrice = *stop_loss;
            stop.parentId = parent.orderId;
            stop.tif = kDayTif;
            stop.transmit = false;
            stop.account = account;
            group.push_back(stop);
        }
        if (take_profit) {
            tws::Order target;
            target.orderId = ib.next_order_id();
            target.action = child_action;
            target.totalQuantity = quantity;
            target.orderType = "LMT";
            target.lmtPrice = *take_profit;
            target.parentId = parent.orderId;
            target.tif = kDayTif;
            target.transmit = true;
            target.account = account;
            group.push_back(target);
        }
        group.back().transmit = true;
        for (auto& o : group) align_order_prices(o, symbol, completed.min_tick);
        sending = true;
        for (const auto& o : group) ib.place_order(completed.contract, o);

        const auto status = [&] {
            const tws::Trade* t = ib.trade(*parent_id);
            return t ? t->orderStatus.status : std::string();
        };
        auto& clock = platform::clock();
        const auto deadline = clock.now_steady() + kBracketWait;
        // A refusal (201, ...) ends the parent as Inactive: no use waiting for it either.
        const auto finished = [&] {
            const std::string now = status();
            const tws::Trade* t = ib.trade(*parent_id);
            return now == "Filled" || now == "Cancelled" || now == "Rejected" || now == "ApiCancelled" ||
                   (t && t->endedBy.has_value());
        };
        while (!finished() && clock.now_steady() < deadline && ib.is_connected()) {
            ib.pump_until(finished, kBracketLook);
        }
        const std::string s = status();
        main.note_state();
        if (s == "Filled") {
            const tws::Trade* t = ib.trade(*parent_id);
            model::TradeExecution e;
            e.success = true;
            e.order_id = std::to_string(*parent_id);
            e.fill_price = t ? t->orderStatus.avgFillPrice : 0.0;
            e.filled_quantity = quantity;
            e.status = model::OrderStatus::FILLED;
            e.message = fmt::format("Bracket order colocada con SL=${} TP=${}", py_value(stop_loss), py_value(take_profit));
            e.timestamp = platform::clock().now_utc();
            return e;
        }
        // Ended by TWS (refused or cancelled) it is over; otherwise the group stays at TWS, its
        // parent not filled yet.
        const tws::Trade* t = ib.trade(*parent_id);
        const bool ended = s == "Cancelled" || s == "ApiCancelled" || s == "Rejected" || s == "Inactive" ||
                           (t && t->endedBy.has_value());
        return failed_execution(fmt::format("Bracket order fallo: {}", s),
                                ended ? model::OrderFailure::rejected : model::OrderFailure::outcome_unknown,
                                std::to_string(*parent_id));
    } catch (const std::exception& e) {
        log_->error("Error colocando bracket order: {}", e.what());
        const model::OrderFailure failure = sending ? model::OrderFailure::outcome_unknown
                                            : !connected ? model::OrderFailure::not_connected
                                                         : model::OrderFailure::temporary;
        return failed_execution(fmt::format("Bracket order error: {}", e.what()), failure,
                                parent_id ? std::optional(std::to_string(*parent_id)) : std::nullopt);
    }
}

int IbkrOrderManagement::cancel_orders_for_symbol(const std::string& symbol,
                                          const std::optional<std::vector<std::string>>& order_types) {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        int count = 0;
        for (const auto& o : all_open_orders(ib)) {
            if (o.symbol != symbol) continue;
            if (order_types &&
                std::find(order_types->begin(), order_types->end(), o.order_type) == order_types->end()) {
                continue;
            }
            try {
                if (clients_.cancel_on_owner(ib, o)) ++count;
            } catch (const std::exception& e) {
                log_->debug("[IBKR] cancel {}: {}", o.order_id, e.what());
            }
        }
        if (ib.is_connected()) ib.pump(platform::Duration::zero());
        main.note_state();
        return count;
    } catch (...) {
        return 0;
    }
}

int IbkrOrderManagement::cancel_all_orders() {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        int count = 0;
        bool unreachable = false;
        for (const auto& o : all_open_orders(ib)) {
            try {
                if (clients_.cancel_on_owner(ib, o)) ++count;
            } catch (const std::exception& e) {
                log_->debug("[IBKR] cancel {}: {}", o.order_id, e.what());
                unreachable = true;
                ++count;
            }
        }
        // Orders no connection of ours can cancel one by one go with a global cancel.
        if (unreachable) ib.req_global_cancel();
        if (ib.is_connected()) ib.pump(platform::Duration::zero());
        main.note_state();
        return count;
    } catch (...) {
        return 0;
    }
}

bool IbkrOrderManagement::cancel_order(const std::string& order_id) {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        for (const auto& o : all_open_orders(ib)) {
            if (std::to_string(o.order_id) != order_id) continue;
            clients_.cancel_on_owner(ib, o);
            main.note_state();
            log_->info("Orden {} cancelada", order_id);
            return true;
        }
        log_->warn("Orden {} no encontrada", order_id);
        return false;
    } catch (const std::exception& e) {
        log_->error("Error cancelando orden: {}", e.what());
        return false;
    }
}

model::OrderStatus IbkrOrderManagement::get_order_status(const std::string& order_id) {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        for (const auto& o : all_open_orders(ib)) {
            if (std::to_string(o.order_id) == order_id) return map_open_order_status(o.status);
        }
        if (const auto id = parse_order_id(order_id)) {
            if (const tws::Trade* t = find_known_trade(ib, *id)) {
                if (t->orderStatus.status == "Filled") return model::OrderStatus::FILLED;
                if (t->orderStatus.status == "Cancelled") return model::OrderStatus::CANCELLED;
            }
        }
        return model::OrderStatus::REJECTED;
    } catch (const std::exception& e) {
        log_->error("Error obteniendo estado de orden: {}", e.what());
        return model::OrderStatus::REJECTED;
    }
}

std::vector<nlohmann::ordered_json> IbkrOrderManagement::get_open_orders() {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        std::vector<nlohmann::ordered_json> out;
        for (const auto& o : all_open_orders(ib)) out.push_back(open_order_record(o));
        main.note_state();
        return out;
    } catch (const std::exception& e) {
        log_->error("Error obteniendo ordenes abiertas: {}", e.what());
        return {};
    }
}

}  // namespace tandrel::brokers::ibkr
