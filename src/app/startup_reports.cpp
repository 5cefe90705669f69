// The start-up balance report (multi-broker) and the start-up position sync (each broker of the
// multi-broker adapter here; a single adapter through app/startup_position_sync.h).
#include <cctype>
#include <exception>
#include <map>
#include <fmt/ranges.h>

#include "app/shell.h"
#include "model/capabilities.h"
#include "app/startup_position_sync.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "server/server_client.h"

namespace tandrel::app {

using nlohmann::ordered_json;

namespace {
using platform::lower;
using platform::upper;
}  // namespace

// Which account at the server a broker's positions belong to: "IBKR:{account_id}" or "IBKR",
// "MT5:{login}:{server}", "MT5:{login}" or "MT5", else the upper-cased name.
std::string startup_account_key(const std::string& broker_name, model::BrokerAdapter* adapter) {
    const std::string name = lower(broker_name);
    try {
        if (name == "ibkr") {
            if (auto* ib = model::capability<model::IbkrSession>(adapter); ib && !ib->account_id().empty()) {
                return "IBKR:" + ib->account_id();
            }
            return "IBKR";
        }
        if (name == "mt5") {
            if (auto* mt5 = model::capability<model::Mt5Account>(adapter)) {
                if (const auto login = mt5->login()) {
                    const std::string server = mt5->server();
                    return server.empty() ? "MT5:" + std::to_string(*login)
                                          : "MT5:" + std::to_string(*login) + ":" + server;
                }
            }
            return "MT5";
        }
    } catch (const std::exception&) {
    }
    return upper(broker_name);
}

namespace {

// Broker name to its trading mode text ("PAPER"/"LIVE"), as the multi-broker manager reports.
std::map<std::string, std::string> trading_modes_of(model::BrokerAdapter* broker) {
    std::map<std::string, std::string> modes;
    if (auto* trading_modes = model::capability<model::BrokerTradingModes>(broker)) {
        for (const auto& [broker_name, mode] : trading_modes->get_broker_trading_modes()) {
            modes[broker_name] = std::string(model::to_text(mode));
        }
    }
    return modes;
}

}  // namespace

void Shell::report_initial_balances() {
    const std::string name = host_.broker_name();
    model::BrokerAdapter* broker = host_.broker();
    log_->info("[BALANCE] Verificando: broker_name={}", name);
    auto* by_broker = model::capability<model::AccountInfoByBroker>(broker);
    if (name != "multi" || by_broker == nullptr) {
        log_->info("[BALANCE] No es multi-broker o no tiene get_account_info_by_broker");
        return;
    }
    try {
        log_->info("[BALANCE] Multi-broker detectado, obteniendo balances...");
        const std::map<std::string, std::string> modes = trading_modes_of(broker);
        ordered_json brokers_info = ordered_json::array();
        std::vector<std::string> pairs;
        double total = 0.0;
        for (const auto& [broker_name, info] : by_broker->get_account_info_by_broker()) {
            if (!info) continue;
            const auto mode = modes.find(broker_name);
            ordered_json entry;
            entry["broker"] = upper(broker_name);
            entry["balance"] = info->balance;
            entry["mode"] = mode != modes.end() ? mode->second : std::string("PAPER");
            brokers_info.push_back(std::move(entry));
            pairs.push_back("('" + upper(broker_name) + "', " + platform::pyfmt(info->balance, ".2f") + ")");
            total += info->balance;
        }
        if (brokers_info.empty()) return;

        server::BalanceUpdate request;
        request.token = host_.master_token();
        request.current_balance = total;
        request.brokers_info = std::move(brokers_info);
        if (auto* pnl = model::capability<model::DailyRealizedPnl>(broker)) {
            try {
                request.daily_realized_pnl = model::daily_pnl_total(pnl->get_daily_realized_pnl());
            } catch (const std::exception& e) {
                log_->debug("[BALANCE] daily_realized_pnl not available: {}", e.what());
            }
        }
        const server::Reply response = server::ServerClient(http_, host_.server_url()).update_balance(request);
        if (!response.answered()) {
            log_->error("[BALANCE] Error enviando balances iniciales: {}", response.error_message);
        } else if (response.ok()) {
            log_->info("[BALANCE]  Enviados balances iniciales: [{}]", fmt::join(pairs, ", "));
        } else {
            log_->error("[BALANCE] Error enviando balances: {} - {}", response.status,
                        response.body.substr(0, 500));
        }
    } catch (const std::exception& e) {
        log_->error("[BALANCE] Error enviando balances iniciales: {}", e.what());
    }
}

void Shell::sync_initial_positions() {
    print("[SYNC] Syncing existing positions with server...");
    const std::string name = host_.broker_name();
    model::BrokerAdapter* broker = host_.broker();
    try {
        if (name == "multi") {
            auto* by_broker = model::capability<model::PositionsByBroker>(broker);
            if (!by_broker) {
                const auto positions = broker ? broker->get_positions() : std::nullopt;
                print("[OK] Found " + std::to_string(positions ? positions->size() : 0) +
                      " combined positions");
                return;
            }
            // Each broker's own trading mode, as the poller's syncs send it ("PAPER" when the
            // manager names none).
            const std::map<std::string, std::string> modes = trading_modes_of(broker);
            const auto mode_of = [&modes](const std::string& broker_name) {
                const auto it = modes.find(broker_name);
                return it != modes.end() ? it->second : std::string("PAPER");
            };
            std::map<std::string, std::shared_ptr<model::BrokerAdapter>> adapters;
            if (auto* multi = model::capability<model::MultiBroker>(broker)) {
                for (const auto& [broker_name, adapter] : multi->brokers()) adapters[broker_name] = adapter;
            }
            long long total_synced = 0;
            long long total_closed = 0;
            for (const auto& [broker_name, positions] : by_broker->get_positions_by_broker()) {
                const std::string tag = upper(broker_name);
                if (!positions) {
                    log_->error("[SYNC] Error obteniendo posiciones de {}", broker_name);
                    continue;
                }
                print(positions->empty() ? "[SYNC] " + tag + ": 0 positions (checking for orphans)"
                                         : "[SYNC] " + tag + ": " + std::to_string(positions->size()) +
                                               " positions");
                try {
                    server::PositionSync request;
                    request.token = host_.master_token();
                    for (const auto& p : *positions) {
                        request.positions.push_back(
                            {p.symbol, p.quantity, p.entry_price, p.current_price, p.unrealized_pnl});
                    }
                    const auto adapter = adapters.find(broker_name);
                    request.broker = tag;
                    request.account_key = startup_account_key(
                        broker_name, adapter != adapters.end() ? adapter->second.get() : nullptr);
                    request.account_mode = mode_of(broker_name);
                    const auto response = server::ServerClient(http_, host_.server_url())
                                              .sync_positions(request, server::SyncForm::multi_broker_startup);
                    if (!response.answered()) {
                        log_->error("[SYNC] Error enviando posiciones de {}: {}", broker_name,
                                    response.error_message);
                        continue;
                    }
                    if (!response.ok()) {
                        log_->error("[SYNC] Error syncing {}: {}", broker_name, response.status);
                        continue;
                    }
                    const server::SyncCounts counts = response.data.value_or(server::SyncCounts{});
                    total_synced += counts.created + counts.updated;
                    const long long closed = counts.closed;
                    total_closed += closed;
                    if (closed > 0) {
                        print("[SYNC] " + tag + ": Closed " + std::to_string(closed) + " orphan positions!");
                    }
                } catch (const std::exception& e) {
                    log_->error("[SYNC] Error enviando posiciones de {}: {}", broker_name, e.what());
                }
            }
            if (total_synced > 0 || total_closed > 0) {
                print("[OK] Total: " + std::to_string(total_synced) + " synced, " +
                      std::to_string(total_closed) + " orphans closed");
            } else {
                print("[OK] No changes needed");
            }
            return;
        }
        if (name == "mt5" || name == "ibkr") {
            const std::optional<std::string> tag = broker ? startup_sync_broker(*broker) : std::nullopt;
            if (!tag) {
                print("[INFO] Sync not implemented for broker: " + name);
                return;
            }
            const StartupSyncResult result =
                sync_positions_to_server(*broker, *tag, http_, host_.server_url(), host_.master_token());
            if (result.success) {
                print(result.synced > 0 ? "[OK] Synced " + std::to_string(result.synced) + " positions to server"
                                        : std::string("[OK] No positions to sync"));
            } else {
                print(fmt::format("[WARN] Sync errors: {}", fmt::join(result.errors, "; ")));
            }
            return;
        }
        print("[INFO] Sync not implemented for broker: " + name);
    } catch (const std::exception& e) {
        print(std::string("[WARN] Could not sync positions: ") + e.what());
    }
}

}  // namespace tandrel::app
