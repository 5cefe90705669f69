#include "brokers/ibkr/order_remainder.h"

#include <algorithm>
#include <chrono>

#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kCancelWait = 5s;


}  // namespace

bool finished_order(const std::string& status) {
    return status == "Filled" || cancelled_order(status) || status == "Rejected" || status == "Inactive";
}

bool cancelled_order(const std::string& status) { return status == "Cancelled" || status == "ApiCancelled"; }

std::string status_of(const tws::Connection& c, std::int64_t order_id) {
    const tws::Trade* t = c.trade(order_id);
    return t ? t->orderStatus.status : std::string();
}

double filled_so_far(const tws::Trade* t) {
    if (!t) return 0.0;
    return std::max(t->orderStatus.filled, t->filled_by_fills());
}

double average_fill_price(const tws::Trade* t) {
    if (!t) return 0.0;
    if (t->orderStatus.avgFillPrice > 0.0) return t->orderStatus.avgFillPrice;
    double value = 0.0;
    double shares = 0.0;
    for (const auto& f : t->fills) {
        value += f.execution.shares * f.execution.price;
        shares += f.execution.shares;
    }
    return shares > 0.0 ? value / shares : 0.0;
}

bool partly_filled_and_working(const tws::Connection& c, std::int64_t order_id) {
    const tws::Trade* t = c.trade(order_id);
    if (!t || !c.is_connected() || t->endedBy) return false;
    return !finished_order(t->orderStatus.status) && filled_so_far(t) > 0.0;
}

bool cancel_remainder(tws::Connection& c, std::int64_t order_id, const std::string& symbol) {
    const tws::Trade* t = c.trade(order_id);
    log()->warn("[IBKR] Orden {} de {} parcialmente ejecutada ({}/{}) al vencer la espera: se cancela el resto",
                order_id, symbol, model::quantity_text(filled_so_far(t)),
                model::quantity_text(t ? t->order.totalQuantity : 0.0));
    try {
        c.cancel_order(order_id);
        c.pump_until([&] { return finished_order(status_of(c, order_id)); }, kCancelWait);
    } catch (const std::exception& e) {
        log()->error("[IBKR] No se pudo cancelar el resto de la orden {}: {}", order_id, e.what());
        return false;
    }
    const std::string status = status_of(c, order_id);
    if (status == "Filled" || cancelled_order(status)) return true;
    log()->critical("[IBKR] Cancelacion del resto de la orden {} sin confirmar ({})", order_id,
                    status.empty() ? "sin estado" : status);
    return false;
}

}  // namespace tandrel::brokers::ibkr
