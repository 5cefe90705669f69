// Trailing stops, bracket orders, cancels, order status and open orders of IBKRAdapter, on the
// main connection. The main connection sees the other clients' orders through an
// all-open-orders listing; an order is cancelled by the connection that placed it.
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "brokers/ibkr/connection_tasks.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/order_building.h"
#include "brokers/ibkr/price_ticks.h"
#include "platform/pyformat.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kTrailingWait = 1s;
constexpr platform::Duration kBracketWait = 30s;
constexpr platform::Duration kBracketLook = 100ms;
constexpr platform::Duration kRoutedCancelTimeout = 5s;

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

bool IBKRAdapter::cancel_view(tws::Connection& c, const OpenOrderView& order) {
    const bool own = order.client_id == c.client_id() || c.trade(order.order_id) != nullptr;
    if (own) {
        c.cancel_order(order.order_id);
        return true;
    }
    // An order of a dedicated client is cancelled by that client's own connection.
    for (ClientType role : kDedicatedRoles) {
        if (dedicated_client_id(cfg_.client_id, role) != order.client_id) continue;
        auto client = usable_client(role);
        if (!client) break;
        const std::int64_t id = order.order_id;
        return client->execute<bool>(
            [id](tws::Connection& own_connection) {
                own_connection.cancel_order(id);
                own_connection.pump(platform::Duration::zero());
                return true;
            },
            kRoutedCancelTimeout, fmt::format("cancelacion de la orden {}", id));
    }
    throw std::runtime_error(fmt::format("la orden {} es del cliente {}, que no esta disponible", order.order_id,
                                         order.client_id));
}

TrailingStopResult IBKRAdapter::set_trailing_stop(const std::string& symbol, double quantity, double trail_amount,
                                                  bool is_long) {
    return place_trailing(symbol, quantity, trail_amount, is_long, "GTC", true);
}

TrailingStopResult IBKRAdapter::set_trailing_stop_v2(const std::string& symbol, double quantity, double trail_amount,
                                                     bool is_long, const std::string& tif) {
    return place_trailing(symbol, quantity, trail_amount, is_long, tif, false);
}

TrailingStopResult IBKRAdapter::place_trailing(const std::string& symbol, double quantity, double trail_amount,
                                               bool is_long, const std::string& tif, bool log_errors) {
    TrailingStopResult result;
    try {
        auto lock = lock_main();
        if (!ib_ || !ib_->is_connected()) {
            result.message = "Not connected";
            return result;
        }
        const CompletedContract completed = complete_contract(*ib_, stock_contract(symbol));
        tws::Order order;
        order.action = is_long ? "SELL" : "BUY";
        order.orderType = "TRAIL";
        order.totalQuantity = quantity;
        order.auxPrice = round2(trail_amount);
        order.tif = tif;
        order.account = account_id();
        align_order_prices(order, symbol, completed.min_tick);
        const std::int64_t id = ib_->place_order(completed.contract, order).order.orderId;
        const auto status = [&] {
            const tws::Trade* t = ib_->trade(id);
            return t ? t->orderStatus.status : std::string();
        };
        ib_->pump_until(
            [&] {
                const std::string s = status();
                return s == "Submitted" || s == "PreSubmitted" || tws::is_done_status(s) || s == "Inactive";
            },
            kTrailingWait);
        note_main_state();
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

bool IBKRAdapter::update_trailing_stop(const std::string& symbol, double stop_price, std::optional<double> trailing_pct) {
    try {
        auto lock = lock_main();
        if (!ib_->is_connected()) throw std::runtime_error("not connected to TWS");
        for (const auto& o : all_open_orders(*ib_)) {
            if (o.symbol != symbol || o.order_type.find("STP") == std::string::npos) continue;
            if (o.action != "SELL" && o.action != "BUY") continue;
            cancel_view(*ib_, o);
            log_->info("Cancelada orden de stop antigua {}", o.order_id);
        }
        const std::string account = account_id();
        std::optional<tws::Position> found;
        for (const auto& p : ib_->positions()) {
            if (p.account == account && is_stock_of(p.contract, symbol)) {
                found = p;
                break;
            }
        }
        if (!found) {
            log_->warn("No se encontro posicion para {}", symbol);
            return false;
        }
        const CompletedContract completed = complete_contract(*ib_, stock_contract(symbol));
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
        ib_->place_order(completed.contract, order);
        ib_->pump(platform::Duration::zero());
        note_main_state();
        log_->info(" Trailing stop actualizado para {}: ${}", symbol, platform::pyfmt(stop_price, ".2f"));
        return true;
    } catch (const std::exception& e) {
        log_->error("Error actualizando trailing stop: {}", e.what());
        return false;
    }
}

model::TradeExecution IBKRAdapter::place_bracket_order(const std::string& symbol, model::OrderAction action,
                                                       double quantity, std::optional<double> entry_price,
                                                       std::optional<double> stop_loss,
                                                       std::optional<double> take_profit) {
    std::optional<std::int64_t> parent_id;
    try {
        auto lock = lock_main();
        if (!ib_->is_connected()) throw std::runtime_error("not connected to TWS");
        const CompletedContract completed = complete_contract(*ib_, stock_contract(symbol));
        const std::string parent_action = order_action(action);
        const std::string child_action = parent_action == "BUY" ? "SELL" : "BUY";
        const std::string account = account_id();

        std::vector<tws::Order> group;
        tws::Order parent;
        parent.orderId = ib_->next_order_id();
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
            stop.orderId = ib_->next_order_id();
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
            target.orderId = ib_->next_order_id();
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
        for (const auto& o : group) ib_->place_order(completed.contract, o);

        const auto status = [&] {
            const tws::Trade* t = ib_->trade(*parent_id);
            return t ? t->orderStatus.status : std::string();
        };
        auto& clock = platform::clock();
        const auto deadline = clock.now_steady() + kBracketWait;
        // A refusal (201, ...) ends the parent as Inactive: no use waiting for it either.
        const auto finished = [&] {
            const std::string now = status();
            const tws::Trade* t = ib_->trade(*parent_id);
            return now == "Filled" || now == "Cancelled" || now == "Rejected" || now == "ApiCancelled" ||
                   (t && t->endedBy.has_value());
        };
        while (!finished() && clock.now_steady() < deadline && ib_->is_connected()) {
            ib_->pump_until(finished, kBracketLook);
        }
        const std::string s = status();
        note_main_state();
        if (s == "Filled") {
            const tws::Trade* t = ib_->trade(*parent_id);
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
        return failed_execution(fmt::format("Bracket order fallo: {}", s), std::to_string(*parent_id));
    } catch (const std::exception& e) {
        log_->error("Error colocando bracket order: {}", e.what());
        return failed_execution(fmt::format("Bracket order error: {}", e.what()),
                                parent_id ? std::optional(std::to_string(*parent_id)) : std::nullopt);
    }
}

int IBKRAdapter::cancel_orders_for_symbol(const std::string& symbol,
                                          const std::optional<std::vector<std::string>>& order_types) {
    try {
        auto lock = lock_main();
        int count = 0;
        for (const auto& o : all_open_orders(*ib_)) {
            if (o.symbol != symbol) continue;
            if (order_types &&
                std::find(order_types->begin(), order_types->end(), o.order_type) == order_types->end()) {
                continue;
            }
            try {
                if (cancel_view(*ib_, o)) ++count;
            } catch (const std::exception& e) {
                log_->debug("[IBKR] cancel {}: {}", o.order_id, e.what());
            }
        }
        if (ib_->is_connected()) ib_->pump(platform::Duration::zero());
        note_main_state();
        return count;
    } catch (...) {
        return 0;
    }
}

int IBKRAdapter::cancel_all_orders() {
    try {
        auto lock = lock_main();
        int count = 0;
        bool unreachable = false;
        for (const auto& o : all_open_orders(*ib_)) {
            try {
                if (cancel_view(*ib_, o)) ++count;
            } catch (const std::exception& e) {
                log_->debug("[IBKR] cancel {}: {}", o.order_id, e.what());
                unreachable = true;
                ++count;
            }
        }
        // Orders no connection of ours can cancel one by one go with a global cancel.
        if (unreachable) ib_->req_global_cancel();
        if (ib_->is_connected()) ib_->pump(platform::Duration::zero());
        note_main_state();
        return count;
    } catch (...) {
        return 0;
    }
}

bool IBKRAdapter::cancel_order(const std::string& order_id) {
    try {
        auto lock = lock_main();
        for (const auto& o : all_open_orders(*ib_)) {
            if (std::to_string(o.order_id) != order_id) continue;
            cancel_view(*ib_, o);
            note_main_state();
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

model::OrderStatus IBKRAdapter::get_order_status(const std::string& order_id) {
    try {
        auto lock = lock_main();
        for (const auto& o : all_open_orders(*ib_)) {
            if (std::to_string(o.order_id) == order_id) return map_open_order_status(o.status);
        }
        if (const auto id = parse_order_id(order_id)) {
            if (const tws::Trade* t = find_known_trade(*ib_, *id)) {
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

std::vector<nlohmann::ordered_json> IBKRAdapter::get_open_orders() {
    try {
        auto lock = lock_main();
        std::vector<nlohmann::ordered_json> out;
        for (const auto& o : all_open_orders(*ib_)) out.push_back(open_order_record(o));
        note_main_state();
        return out;
    } catch (const std::exception& e) {
        log_->error("Error obteniendo ordenes abiertas: {}", e.what());
        return {};
    }
}

}  // namespace tandrel::brokers::ibkr
