#include <cctype>
#include <exception>
#include <typeinfo>
#include <fmt/ranges.h>

#include "app/shell.h"
#include "journal/pending_signal_symbols.h"
#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "platform/time_zones.h"

namespace tandrel::app {

namespace {

using platform::upper;

std::string money(double value) { return platform::pyfmt(value, ",.2f"); }

}  // namespace

Shell::Shell(ShellView& host, ShellComponents components, platform::HttpClient& http,
             platform::Console& console)
    : host_(host),
      components_(std::move(components)),
      http_(http),
      console_(console),
      log_(platform::get_logger("tandrel")) {
    SessionView& as_session_host = *this;
    session_ = std::make_unique<ServerSession>(as_session_host, http_, console_,
                                               components_.market_calendar.get());
    host_.forward_risk_events([this](const std::string& event_type, const nlohmann::ordered_json& details) {
        session_->notify_risk_event(event_type, details);
    });
}

Shell::~Shell() {
    // Components still running (a start that ended early) are stopped before their owner goes.
    host_.forward_risk_events(nullptr);
    host_.set_running(false);
    session_->stop_heartbeat();
    try {
        if (market_close_) market_close_->stop();
        if (poller_) poller_->stop();
        if (orphan_) orphan_->stop();
    } catch (const std::exception& e) {
        log_->debug("Error stopping components: {}", e.what());
    }
}

std::string Shell::token_prefix(const std::string& token, std::size_t n) { return token.substr(0, n); }

void Shell::print(const std::string& line) const { console_.write(line + "\n"); }

void Shell::throw_if_interrupted() const {
    if (console_.interrupt_requested()) throw Interrupted{};
}

void Shell::run() {
    // The menus are over: from here on the console's input closing is Ctrl+C.
    console_.interrupt_on_input_end();
    try {
        print("[UPDATE] Checking for updates...");
        host_.check_for_updates();
        throw_if_interrupted();

        print("[SIGNAL] Registering with server...");
        const bool registered = session_->register_with_server();
        throw_if_interrupted();
        if (!registered) {
            print("[ERROR] Failed to register with server");
            return;
        }

        print("[CONNECT] Connecting to broker...");
        const bool connected = connect_to_broker();
        throw_if_interrupted();
        if (!connected) {
            print("[ERROR] Failed to connect to broker");
            return;
        }

        report_initial_balances();
        throw_if_interrupted();
        sync_initial_positions();
        throw_if_interrupted();

        main_loop();
    } catch (const Interrupted&) {
        print("\n\n[WARN] Interrupted by user");
    } catch (const std::exception& e) {
        log_->error("Fatal error: {}", e.what());
        print(std::string("\n[ERROR] Fatal error: ") + e.what());
        print(std::string("  (") + typeid(e).name() + ")");
    }
}

bool Shell::connect_to_broker() {
    model::BrokerAdapter* broker = host_.broker();
    const std::string name = host_.broker_name();
    if (!broker) {
        log_->error("No broker adapter available");
        return false;
    }
    log_->info("[CONNECT] Connecting to {}...", name);
    try {
        if (!broker->connect()) {
            log_->error("Failed to connect to {}", name);
            return false;
        }
        throw_if_interrupted();

        host_.set_paper_trading(broker->get_trading_mode() == model::TradingMode::PAPER);
        const std::string mode = host_.is_paper_trading() ? "PAPER" : "LIVE";

        if (auto* multi = model::capability<model::MultiBroker>(broker)) {
            log_->info("[OK] Multi-Broker connected: {} ({} mode)", fmt::join(multi->get_connected_brokers(), ", "),
                       mode);
            if (auto* by_broker = model::capability<model::AccountInfoByBroker>(broker)) {
                double total = 0.0;
                for (const auto& [broker_name, info] : by_broker->get_account_info_by_broker()) {
                    if (!info) continue;
                    log_->info("[MONEY] {}: ${}", upper(broker_name), money(info->balance));
                    total += info->balance;
                }
                log_->info("[MONEY] TOTAL: ${}", money(total));
                host_.set_current_balance(total);
            } else {
                const auto info = broker->get_account_info();
                host_.set_current_balance(info ? info->balance : 0.0);
            }
        } else {
            log_->info("[OK] Connected to {} ({} mode)", name, mode);
            if (components_.window_manager && name == "ibkr") {
                try {
                    components_.window_manager("gateway");
                } catch (const std::exception& e) {
                    log_->warn("[WINDOW] Error activando ventana: {}", e.what());
                }
            }
            const auto info = broker->get_account_info();
            host_.set_current_balance(info ? info->balance : 0.0);
            log_->info("[MONEY] Balance: ${}", money(host_.current_balance()));
            log_->info("[CASH] Buying Power: ${}", money(info ? info->buying_power : 0.0));
        }

        try {
            host_.check_fractional_mode_notices();
        } catch (const std::exception& e) {
            log_->error("[FRACTIONAL] Error mostrando aviso de modo fraccionario: {}", e.what());
        }

        host_.initialize_risk_day(host_.current_balance());

        if (components_.orphan_manager) {
            try {
                orphan_ = components_.orphan_manager(*broker, host_.server_url(), host_.master_token());
                log_->info("[ORPHAN] OrphanManager inicializado");
                if (const auto unsettled = journal::pending_signal_symbols(platform::get_data_path())) {
                    orphan_->set_unsettled_signal_symbols(*unsettled);
                } else {
                    log_->warn("[ORPHAN] Diario de ordenes ilegible: no se sabe que posiciones son de señales sin "
                               "reportar");
                }
                const auto orphans = orphan_->detect_orphans_on_startup();
                if (!orphans.empty()) {
                    log_->warn("[ORPHAN] Detectadas {} posiciones huerfanas al inicio", orphans.size());
                    for (const auto& o : orphans) {
                        log_->warn("[ORPHAN]   - {}: {} x{} @ {}", o.symbol, o.direction,
                                   model::quantity_text(o.quantity), o.entry_price);
                    }
                } else {
                    log_->info("[ORPHAN] No hay posiciones huerfanas al inicio");
                }
            } catch (const std::exception& e) {
                log_->error("[ORPHAN] Error inicializando OrphanManager: {}", e.what());
                orphan_.reset();
            }
        }

        if (components_.risk_selector) {
            try {
                const std::string token =
                    host_.connection_token().empty() ? host_.master_token() : host_.connection_token();
                const int level = host_.risk_selector_level();
                components_.risk_selector->initialize(*broker, host_.server_url(), token, level);
                if (level == 0) {
                    log_->info("[RS] RiskSelectorManager inicializado (nivel 0 — inactivo)");
                } else {
                    log_->info("[RS] RiskSelectorManager inicializado (nivel {} — activo)", level);
                }
            } catch (const std::exception& e) {
                log_->warn("[RS] Error inicializando RiskSelectorManager: {}", e.what());
            }
        }

        if (const auto account_id = host_.read_broker_account_id(); account_id && !account_id->empty()) {
            host_.set_broker_account_id(*account_id);
            log_->info("[ID] Broker Account ID: {}", *account_id);
            try {
                session_->register_with_server();
                log_->info("[ID] Re-registro con broker_account_id: {}", *account_id);
            } catch (const std::exception& e) {
                log_->debug("Re-registration failed: {}", e.what());
            }
        }

        session_->notify_session_start();
        session_started_on_ = platform::date_text(
            platform::local_date(platform::new_york_local(platform::clock().now_utc())));
        return true;
    } catch (const std::exception& e) {
        log_->error("Error connecting to broker: {}", e.what());
        return false;
    }
}

}  // namespace tandrel::app
