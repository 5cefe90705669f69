#include "app/heartbeat_sender.h"

#include <cmath>
#include <exception>

#include "app/tandrel_config.h"
#include "model/capabilities.h"
#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace tandrel::app {

namespace {
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
double round2(double v) { return std::round(v * 100.0) / 100.0; }
}  // namespace

server::HeartbeatPosition heartbeat_position_of(const model::Position& position,
                                                const std::string& configured_broker) {
    const double quantity = finite_or_zero(position.quantity);
    const double entry = finite_or_zero(position.entry_price);
    const double current = finite_or_zero(position.current_price);
    double pnl = finite_or_zero(position.unrealized_pnl);
    if (pnl == 0.0 && entry != 0.0 && current != 0.0 && entry != current) {
        pnl = quantity > 0 ? (current - entry) * quantity : (entry - current) * std::fabs(quantity);
    }
    server::HeartbeatPosition entry_record;
    entry_record.symbol = position.symbol;
    entry_record.quantity = quantity;
    entry_record.entry_price = entry;
    entry_record.current_price = current;
    entry_record.unrealized_pnl = round2(pnl);
    entry_record.broker = !position.broker.empty()     ? platform::lower(position.broker)
                          : !configured_broker.empty() ? configured_broker
                                                       : "unknown";
    return entry_record;
}

nlohmann::ordered_json heartbeat_position(const model::Position& position, const std::string& configured_broker) {
    return server::heartbeat_position_entry(heartbeat_position_of(position, configured_broker));
}

HeartbeatSender::HeartbeatSender(const SessionContext& context) : context_(context) {}

HeartbeatSender::~HeartbeatSender() { stop(); }

server::Heartbeat HeartbeatSender::heartbeat() {
    const auto& log = context_.log;
    const SessionView& host = context_.host;
    const std::string broker_name = host.broker_name();
    server::Heartbeat request;
    model::BrokerAdapter* broker = host.broker();
    if (broker) {
        std::optional<std::vector<model::Position>> read;
        try {
            read = broker->get_positions();
            if (!read) log->debug("[HEARTBEAT] Positions not available from the adapter");
        } catch (const std::exception& e) {
            log->debug("[HEARTBEAT] Could not read positions: {}", e.what());
        }
        if (read) {
            try {
                for (const model::Position& p : *read) request.positions.push_back(heartbeat_position_of(p, broker_name));
                if (!request.positions.empty()) {
                    log->info("[HEARTBEAT] ✅ Enviando {} posiciones EN VIVO", request.positions.size());
                }
            } catch (const std::exception& e) {
                log->warn("[HEARTBEAT] No se pudieron obtener posiciones: {}", e.what());
            }
        }
    }
    request.token = host.master_token();
    request.broker = broker_name.empty() ? std::string("unknown") : broker_name;
    request.trading_mode = host.is_paper_trading() ? "PAPER" : "REAL";
    request.version = std::string(TandrelConfig::VERSION);
    request.timestamp = model::now_iso_utc();
    if (auto* modes = model::capability<model::BrokerTradingModes>(broker)) {
        request.broker_modes.emplace();
        for (const auto& [name, mode] : modes->get_broker_trading_modes()) {
            request.broker_modes->emplace_back(name, std::string(model::to_text(mode)));
        }
    }
    const std::string account_id = host.broker_account_id();
    if (!account_id.empty()) request.ibkr_id = account_id;
    return request;
}

void HeartbeatSender::send() {
    try {
        const server::Reply reply = context_.server().heartbeat(heartbeat());
        if (!reply.answered()) context_.log->error("[HEARTBEAT] Error enviando heartbeat: {}", no_answer_text(reply));
    } catch (const std::exception& e) {
        context_.log->error("[HEARTBEAT] Error enviando heartbeat: {}", e.what());
    }
}

void HeartbeatSender::loop(std::stop_token stop) {
    while (!stop.stop_requested() && context_.host.is_running()) {
        send();
        if (!platform::clock().sleep_for(TandrelConfig::HEARTBEAT_INTERVAL, stop)) break;
    }
    active_.store(false);
}

void HeartbeatSender::start() {
    if (thread_.joinable()) {
        if (active_.load()) return;
        thread_.request_stop();
        thread_.join();
    }
    active_.store(true);
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    context_.log->info("[HEARTBEAT] Heartbeat started");
}

void HeartbeatSender::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

bool HeartbeatSender::running() const { return active_.load(); }

}  // namespace tandrel::app
