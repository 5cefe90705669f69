#include "brokers/ibkr/order_building.h"

#include <cmath>
#include <stdexcept>

#include "brokers/ibkr/mapping.h"
#include "model/fractional_sizing.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

namespace {


tws::Order limit_order(const std::string& action, double quantity, std::optional<double> limit_price) {
    if (!limit_price) throw std::invalid_argument("LIMIT order without a limit price");
    tws::Order o;
    o.action = action;
    o.totalQuantity = quantity;
    o.orderType = "LMT";
    o.lmtPrice = *limit_price;
    o.tif = kDayTif;
    return o;
}

// The whole-share order a fractional buy falls back to.
tws::Order whole_share_order(const model::TradeSignal& s) {
    const double whole = std::trunc(s.quantity);
    if (s.order_type == model::OrderType::LIMIT) return limit_order("BUY", whole, s.limit_price);
    return market_order("BUY", whole);
}

}  // namespace

tws::Contract stock_contract(const std::string& symbol) { return tws::Contract::stock(symbol, "SMART", "USD"); }

std::string order_action(model::OrderAction action) { return action == model::OrderAction::BUY ? "BUY" : "SELL"; }

tws::Order market_order(const std::string& action, double quantity, const std::string& tif) {
    tws::Order o;
    o.action = action;
    o.totalQuantity = quantity;
    o.orderType = "MKT";
    o.tif = tif;
    return o;
}

tws::Order build_order(const model::TradeSignal& s) {
    using model::OrderType;
    const std::string action = order_action(s.action);
    const bool cash_candidate = s.action == model::OrderAction::BUY && model::is_fractional_quantity(s.quantity) &&
                                (s.order_type == OrderType::MARKET || s.order_type == OrderType::LIMIT);
    if (cash_candidate) {
        std::optional<double> price;
        if (s.order_type == OrderType::LIMIT) {
            if (!s.limit_price) throw std::invalid_argument("LIMIT order without a limit price");
            price = s.limit_price;
        } else if (s.reference_price) {
            price = s.reference_price;
        } else {
            log()->warn("[IBKR] [FRACTIONAL] Cantidad fraccionaria sin reference_price para orden MARKET ({}) -- "
                        "no se puede calcular cashQty, se cae a orden entera de siempre",
                        s.symbol);
            return whole_share_order(s);
        }
        const double cash = round2(s.quantity * *price);
        if (cash < model::IBKR_FRACTIONAL_MIN_USD) {
            log()->warn("[IBKR] [FRACTIONAL] cashQty=${} por debajo del minimo de IBKR (${}) para {} -- se cae a "
                        "orden entera de siempre",
                        platform::pyfmt(cash, ".2f"), platform::pyfmt(model::IBKR_FRACTIONAL_MIN_USD, ".2f"),
                        s.symbol);
            return whole_share_order(s);
        }
        tws::Order o;
        o.action = "BUY";
        o.orderType = s.order_type == OrderType::LIMIT ? "LMT" : "MKT";
        o.cashQty = cash;
        o.totalQuantity = 0.0;
        o.tif = kDayTif;
        if (s.order_type == OrderType::LIMIT) o.lmtPrice = *s.limit_price;
        log()->info("[IBKR] [FRACTIONAL] Orden cashQty=${} ({}, ~{} acciones estimadas)", platform::pyfmt(cash, ".2f"),
                    s.symbol, model::quantity_text(s.quantity));
        return o;
    }
    switch (s.order_type) {
        case OrderType::LIMIT:
            return limit_order(action, s.quantity, s.limit_price);
        case OrderType::STOP: {
            tws::Order o;
            o.action = action;
            o.totalQuantity = s.quantity;
            o.orderType = "STP";
            o.tif = kDayTif;
            if (s.stop_price) o.auxPrice = *s.stop_price;
            return o;
        }
        case OrderType::MARKET:
        case OrderType::STOP_LIMIT:
        case OrderType::TRAILING:
            break;
    }
    return market_order(action, s.quantity);
}

}  // namespace tandrel::brokers::ibkr
