#include "brokers/ibkr/emergency_client.h"

#include <cmath>

#include <fmt/format.h>

#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/order_building.h"
#include "brokers/ibkr/order_lookup.h"
#include "model/trading_types.h"
#include "platform/log.h"
#include "tws/connection.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {


const std::string kRule(70, '=');

}  // namespace

EmergencyClient::EmergencyClient(std::string host, int port, int base_client_id, std::string account, int local_port)
    : host_(std::move(host)),
      port_(port),
      local_port_(local_port > 0 ? local_port : port),
      client_id_(base_client_id + 10),
      account_(std::move(account)) {
    log()->info("[EMERGENCY] Cliente de emergencia configurado (clientId={})", client_id_);
}

EmergencyClient::~EmergencyClient() {
    try {
        disconnect();
    } catch (...) {
    }
}

bool EmergencyClient::connect(platform::Duration timeout) {
    std::lock_guard lock(mutex_);
    return connect_locked(timeout);
}

bool EmergencyClient::connect_locked(platform::Duration timeout) {
    if (connected_ && connection_ && connection_->is_connected()) return true;
    log()->info("[EMERGENCY] Conectando cliente de emergencia...");
    try {
        connection_ = std::make_unique<tws::Connection>();
        connection_->connect(host_, local_port_, client_id_, timeout, account_);
        if (connection_->is_connected()) {
            connected_ = true;
            state_.store(true);
            log()->info("[EMERGENCY]  Cliente conectado (clientId={})", client_id_);
            return true;
        }
        connected_ = false;
        log()->error("[EMERGENCY]  No se pudo conectar");
        return false;
    } catch (const std::exception& e) {
        connected_ = false;
        log()->error("[EMERGENCY]  Error conectando: {}", e.what());
        return false;
    }
}

void EmergencyClient::disconnect() {
    std::lock_guard lock(mutex_);
    try {
        if (connection_ && connection_->is_connected()) {
            connection_->disconnect();
            log()->info("[EMERGENCY] Cliente desconectado");
        }
    } catch (...) {
    }
    connected_ = false;
    connection_.reset();
    state_.store(false);
}

bool EmergencyClient::is_connected() const {
    // The connection belongs to whichever thread holds the lock; its state is mirrored here
    // after every use so a status read never waits for a liquidation in progress.
    return state_.load();
}

model::OrderFailure liquidation_close_failure(const std::exception& e) {
    // Raised before a byte of the order was written: nothing reached TWS.
    if (dynamic_cast<const tws::NotConnectedError*>(&e) != nullptr) return model::OrderFailure::not_connected;
    return model::OrderFailure::outcome_unknown;
}

model::EmergencyLiquidationResult EmergencyClient::liquidate_all() {
    model::EmergencyLiquidationResult result;
    std::lock_guard lock(mutex_);
    Mirror mirror{*this};
    if (!connect_locked(5s)) {
        result.errors.push_back("No se pudo conectar cliente de emergencia");
        result.success = false;
        result.failure = model::OrderFailure::not_connected;
        return result;
    }
    tws::Connection& c = *connection_;
    try {
        c.pump(platform::Duration::zero());  // what arrived since the last use
        log()->critical(kRule);
        log()->critical(" LIQUIDACIÓN DE EMERGENCIA INICIADA");
        log()->critical(kRule);

        try {
            const auto orders = all_open_orders(c);
            log()->warn("[EMERGENCY] Cancelando {} ordenes abiertas...", orders.size());
            bool others = false;
            for (const auto& o : orders) {
                try {
                    if (o.client_id == client_id_) {
                        c.cancel_order(o.order_id);
                    } else {
                        others = true;
                    }
                    ++result.orders_cancelled;
                    log()->warn("[EMERGENCY]    Orden cancelada: {}", o.order_id);
                } catch (const std::exception& e) {
                    log()->error("[EMERGENCY]    Error cancelando orden: {}", e.what());
                }
            }
            // Orders of the other client ids cannot be cancelled one by one from here.
            if (others) c.req_global_cancel();
            c.pump(1s);
        } catch (const std::exception& e) {
            const std::string msg = fmt::format("Error cancelando ordenes: {}", e.what());
            result.errors.push_back(msg);
            result.failure = model::graver_failure(result.failure, model::OrderFailure::temporary);
            log()->error("[EMERGENCY]  {}", msg);
        }

        try {
            std::vector<tws::Position> open;
            for (const auto& p : c.positions()) {
                if (p.position != 0.0 && (account_.empty() || p.account == account_ || p.account.empty())) {
                    open.push_back(p);
                }
            }
            log()->warn("[EMERGENCY] Cerrando {} posiciones...", open.size());
            // Every position goes, options and futures too, each on its own contract.
            for (const auto& p : open) {
                const std::string symbol = describe_instrument(p.contract);
                try {
                    const double quantity = std::fabs(p.position);
                    const std::string action = p.position > 0 ? "SELL" : "BUY";
                    tws::Order order = market_order(action, quantity, "DAY");
                    order.account = p.account;
                    c.place_order(closing_contract(c, p), order);
                    c.pump(500ms);
                    ++result.positions_closed;
                    log()->warn("[EMERGENCY]    {}: {} {}", symbol, action, model::quantity_text(quantity));
                } catch (const std::exception& e) {
                    result.errors.push_back(fmt::format("{}: {}", symbol, e.what()));
                    result.failure = model::graver_failure(result.failure, liquidation_close_failure(e));
                    log()->error("[EMERGENCY]    Error cerrando {}: {}", symbol, e.what());
                }
            }
            c.pump(2s);
        } catch (const std::exception& e) {
            const std::string msg = fmt::format("Error cerrando posiciones: {}", e.what());
            result.errors.push_back(msg);
            result.failure = model::graver_failure(result.failure, model::OrderFailure::temporary);
            log()->error("[EMERGENCY]  {}", msg);
        }

        result.success = result.errors.empty();
        if (!result.success && result.failure == model::OrderFailure::none) result.failure = model::OrderFailure::temporary;
        log()->critical(kRule);
        log()->critical(" LIQUIDACIÓN COMPLETADA:");
        log()->critical("   - Órdenes canceladas: {}", result.orders_cancelled);
        log()->critical("   - Posiciones cerradas: {}", result.positions_closed);
        log()->critical("   - Errores: {}", result.errors.size());
        log()->critical(kRule);
    } catch (const std::exception& e) {
        const std::string msg = fmt::format("Error general en liquidacion: {}", e.what());
        result.errors.push_back(msg);
        result.success = false;
        result.failure = model::graver_failure(result.failure, model::OrderFailure::temporary);
        log()->critical("[EMERGENCY]  {}", msg);
    }
    return result;
}

bool EmergencyClient::close_symbol(const std::string& symbol, std::optional<double> quantity) {
    std::lock_guard lock(mutex_);
    Mirror mirror{*this};
    if (!connect_locked(5s)) return false;
    tws::Connection& c = *connection_;
    try {
        c.pump(platform::Duration::zero());
        std::optional<tws::Position> found;
        for (const auto& p : c.positions()) {
            if (p.position != 0.0 && (account_.empty() || p.account == account_ || p.account.empty()) &&
                is_stock_of(p.contract, symbol)) {
                found = p;
                break;
            }
        }
        if (!found) {
            log()->info("[EMERGENCY] No hay posicion para {}", symbol);
            return true;
        }
        const double qty = (quantity && *quantity != 0.0) ? std::fabs(*quantity) : std::fabs(found->position);
        const std::string action = found->position > 0 ? "SELL" : "BUY";
        tws::Order order = market_order(action, qty, "DAY");
        order.account = found->account;
        c.place_order(closing_contract(c, *found), order);
        c.pump(500ms);
        log()->warn("[EMERGENCY]  Cerrado {}: {} {}", symbol, action, model::quantity_text(qty));
        return true;
    } catch (const std::exception& e) {
        log()->error("[EMERGENCY]  Error cerrando {}: {}", symbol, e.what());
        return false;
    }
}

}  // namespace tandrel::brokers::ibkr
