// The merged account views: the combined snapshot, each broker's own, the balances for the
// server, the day's realised P&L and the capital proportions.
#include <cmath>
#include <exception>

#include "brokers/multi/multi_broker_manager.h"
#include "platform/pyformat.h"

namespace tandrel::brokers::multi {

// Adds the snapshots field by field over the connected brokers. The sums are touched only after a
// broker's call has returned, so one that throws adds nothing: with 10000 from the first broker
// and an exception from the second, the balance is 10000.
std::optional<model::AccountInfo> MultiBrokerManager::get_account_info() {
    model::AccountInfo total{};
    bool any = false;
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (!adapter->is_connected()) continue;
            const auto account = adapter->get_account_info();
            if (!account) continue;
            total.balance += account->balance;
            total.equity += account->equity;
            total.buying_power += account->buying_power;
            total.margin_used += account->margin_used;
            total.unrealized_pnl += account->unrealized_pnl;
            total.realized_pnl += account->realized_pnl;
            any = true;
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo account info de {}: {}", name, e.what());
        }
    }
    // No broker answered: the account cannot be read, which is not an account worth 0.
    if (!any) return std::nullopt;
    return total;
}

model::AccountsByBroker MultiBrokerManager::get_accounts_detail() {
    model::AccountsByBroker detail;
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (!adapter->is_connected()) continue;
            // A connected broker without a snapshot keeps its entry, holding no value; a
            // disconnected or throwing broker has no entry at all.
            detail.emplace_back(name, adapter->get_account_info());
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error en account info de {}: {}", name, e.what());
        }
    }
    return detail;
}

model::AccountsByBroker MultiBrokerManager::get_account_info_by_broker() { return get_accounts_detail(); }

// Unlike the other account views here, this one tries to bring a disconnected broker back before
// leaving it out. A broker that stays away, gives no snapshot or throws has no entry, so the
// result can be an empty list with a total of 0.
model::BalancesWithCurrency MultiBrokerManager::get_account_info_with_currency() {
    model::BalancesWithCurrency balances;
    for (const auto& [name, adapter] : brokers()) {
        try {
            // The reconnect is attempted only when the first test finds the broker disconnected,
            // because && stops at a false left side.
            if (!adapter->is_connected() && !try_reconnect_broker(name, *adapter)) {
                log_->debug("[MULTI-BROKER] {} no conectado, omitido del balance", name);
                continue;
            }
            const auto account = adapter->get_account_info();
            if (!account) {
                log_->warn("[MULTI-BROKER] {} devolvió None en account_info", name);
                continue;
            }
            model::BrokerBalance entry;
            entry.broker = name;
            entry.balance = account->balance;
            entry.equity = account->equity;
            entry.balance_usd = account->balance;
            entry.unrealized_pnl = account->unrealized_pnl;
            entry.realized_pnl = account->realized_pnl;
            entry.buying_power = account->buying_power;
            // The entry is added only once it is complete, together with its share of the total,
            // so the list and combined_usd cover the same brokers.
            balances.brokers.push_back(entry);
            balances.combined_usd += account->balance;
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo info de {}: {}", name, e.what());
        }
    }
    log_->info("[MULTI-BROKER] Total combinado: ${} USD", platform::pyfmt(balances.combined_usd, ".2f"));
    return balances;
}

// Each connected broker gets an entry, at 0 when it lacks the capability or its call throws, so a
// 0 here does not by itself mean a day without realised results. The log tells the cases apart.
model::DailyPnl MultiBrokerManager::get_daily_realized_pnl() {
    model::PnlByBroker pnl;
    double total = 0.0;
    for (const auto& [name, adapter] : brokers()) {
        double value = 0.0;
        try {
            // This continue also skips the entry added after the try block, so a disconnected
            // broker is absent rather than listed at 0.
            if (!adapter->is_connected()) continue;
            if (auto* daily = model::capability<model::DailyRealizedPnl>(*adapter)) {
                value = model::daily_pnl_total(daily->get_daily_realized_pnl());
            } else {
                log_->warn("[MULTI-BROKER] {} no tiene get_daily_realized_pnl()", name);
            }
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo daily P&L de {}: {}", name, e.what());
            value = 0.0;
        }
        pnl.brokers.emplace_back(name, value);
        total += value;
    }
    // Rounded once, after summing: two brokers at 1.004 give 2.01, where rounding each first would
    // give 2.00. The entries per broker stay unrounded.
    pnl.total = std::round(total * 100.0) / 100.0;
    return pnl;
}

// Gathers one snapshot per connected broker and leaves the calculation to capital_proportions. A
// broker that answers without a snapshot is still passed on, as an empty value, while one that
// throws is left out.
CapitalProportions MultiBrokerManager::get_capital_proportions() {
    std::vector<std::pair<std::string, std::optional<model::AccountInfo>>> snapshots;
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (!adapter->is_connected()) continue;
            auto account = adapter->get_account_info();
            if (account) {
                log_->debug("[MULTI-BROKER] {}: capital=${}", name,
                            platform::pyfmt(proportion_capital(*account), ",.2f"));
            }
            // The move has to come after the debug line above, which still reads the snapshot.
            snapshots.emplace_back(name, std::move(account));
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo capital de {}: {}", name, e.what());
        }
    }
    return capital_proportions(snapshots);
}

}  // namespace tandrel::brokers::multi
