#include "signals/risk_selector.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model/capabilities.h"
#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "signals/risk_selector_holdings.h"

namespace tandrel::signals {

namespace jr = platform::json_read;

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<RiskSelectorManager> g_instance;

// The first non-zero number among the keys, read leniently.
std::optional<double> first_price(const nlohmann::json& signal, const nlohmann::json& extra) {
    if (auto v = jr::opt_number_lenient(signal, "entry_price"); v && *v != 0.0) return v;
    if (auto v = jr::opt_number_lenient(extra, "entry_price"); v && *v != 0.0) return v;
    return std::nullopt;
}

}  // namespace

// --- the process-wide instance ---------------------------------------------------------------

std::shared_ptr<RiskSelectorManager> RiskSelectorManager::initialize(model::BrokerAdapter& broker,
                                                                     const std::string& server_url,
                                                                     const std::string& token, int level,
                                                                     RiskSelectorOptions options) {
    std::lock_guard lock(g_instance_mutex);
    if (g_instance) g_instance->stop();
    auto instance = std::make_shared<RiskSelectorManager>(broker, server_url, token, level, std::move(options));
    const auto config = risk_level_config(level);
    instance->log_->info("[RS] RiskSelectorManager inicializado — nivel {} ({})", level,
                         config ? config->label : std::string("OFF"));
    if (config) instance->start_monitor();
    g_instance = instance;
    return instance;
}

std::shared_ptr<RiskSelectorManager> RiskSelectorManager::get_instance() {
    std::lock_guard lock(g_instance_mutex);
    return g_instance;
}

void RiskSelectorManager::shutdown() {
    std::lock_guard lock(g_instance_mutex);
    if (!g_instance) return;
    g_instance->stop();
    g_instance.reset();
}

RiskSelectorManager::RiskSelectorManager(model::BrokerAdapter& broker, std::string server_url, std::string token,
                                         int level, RiskSelectorOptions options)
    : broker_(broker),
      server_url_(platform::without_trailing_slash(std::move(server_url))),
      token_(std::move(token)),
      level_(level),
      config_(risk_level_config(level)),
      http_(options.http ? std::move(options.http) : std::shared_ptr<platform::HttpClient>(platform::make_http_client())),
      server_(*http_, server_url_),
      orders_(broker),
      log_(platform::get_logger("risk_selector")) {}

RiskSelectorManager::~RiskSelectorManager() { stop(); }

void RiskSelectorManager::stop() {
    stop_monitor();
    std::vector<OpeningThread> openings;
    {
        std::lock_guard lock(threads_mutex_);
        openings.swap(openings_);
    }
    for (OpeningThread& o : openings) o.thread.request_stop();
    for (OpeningThread& o : openings) {
        if (o.thread.joinable()) o.thread.join();
    }
}

// --- shadow signals --------------------------------------------------------------------------

bool RiskSelectorManager::remember_shadow_id(long long id, const std::string& symbol) {
    std::lock_guard lock(mutex_);
    if (seen_ids_.count(id)) {
        log_->debug("[RS] {}: señal {} ya procesada", symbol, id);
        return false;
    }
    seen_ids_.insert(id);
    seen_order_.push_back(id);
    if (seen_ids_.size() > kShadowIdsKept) {
        while (seen_order_.size() > kShadowIdsAfterCut) {
            seen_ids_.erase(seen_order_.front());
            seen_order_.pop_front();
        }
    }
    return true;
}

void RiskSelectorManager::process_shadow_signal(const nlohmann::json& signal) {
    if (!config_) {
        log_->debug("[RS] Nivel 0 — señal shadow ignorada");
        return;
    }
    const std::optional<long long> id = jr::opt_int(signal, "id");
    const std::string symbol = jr::get_string(signal, "symbol", "UNKNOWN");
    const std::string action = jr::get_string(signal, "action", "");
    const nlohmann::json extra = jr::get_object(signal, "extra_data");

    if (id && !remember_shadow_id(*id, symbol)) return;

    const double confidence = jr::opt_number_lenient(extra, "ml_confidence").value_or(0.0);
    if (!(confidence >= config_->min_conf)) {
        log_->debug("[RS] {}: conf {:.3f} < umbral {:.3f} para nivel {} — ignorada", symbol, confidence,
                    config_->min_conf, level_);
        return;
    }
    // Every order names its shadow signal at the broker: without an id (or a symbol) there is
    // nothing to name it by, and no order goes out.
    if (!id || *id <= 0 || symbol.empty() || symbol == "UNKNOWN") {
        log_->warn("[RS] {}: señal shadow sin id o sin simbolo — ignorada", symbol);
        return;
    }

    {
        std::lock_guard lock(mutex_);
        const auto open_count = static_cast<std::size_t>(std::count_if(
            positions_.begin(), positions_.end(), [](const auto& kv) { return !kv.second.position.closed; }));
        if (open_count + reserved_.size() >= static_cast<std::size_t>(kMaxAggressivePositions)) {
            log_->warn("[RS] {}: máximo {} posiciones agresivas alcanzado", symbol, kMaxAggressivePositions);
            return;
        }
        const auto it = positions_.find(symbol);
        if ((it != positions_.end() && !it->second.position.closed) || reserved_.count(symbol)) {
            log_->debug("[RS] {}: ya hay posición agresiva abierta", symbol);
            return;
        }
        reserved_.insert(symbol);
    }

    Opening opening;
    opening.shadow_id = *id;
    opening.symbol = symbol;
    opening.direction = platform::upper(action).find("BUY") != std::string::npos ? "LONG" : "SHORT";
    opening.price = first_price(signal, extra).value_or(0.0);
    opening.kelly_fraction = jr::opt_number_lenient(signal, "kelly_fraction").value_or(0.1);
    opening.capital_pct = jr::opt_number_lenient(extra, "capital_pct").value_or(0.0);

    log_->info("[RS] {} {} — conf={:.3f} >= {:.3f} → ABRIENDO posición agresiva (nivel {})", symbol,
               opening.direction, confidence, config_->min_conf, level_);

    prune_finished_openings();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(threads_mutex_);
    openings_.push_back(OpeningThread{std::jthread([this, opening, done](std::stop_token stop) {
                                          run_opening(opening, stop);
                                          done->store(true);
                                      }),
                                      done});
}

void RiskSelectorManager::prune_finished_openings() {
    std::vector<OpeningThread> finished;
    {
        std::lock_guard lock(threads_mutex_);
        auto split = std::stable_partition(openings_.begin(), openings_.end(),
                                           [](const OpeningThread& o) { return !o.done->load(); });
        std::move(split, openings_.end(), std::back_inserter(finished));
        openings_.erase(split, openings_.end());
    }
    for (OpeningThread& o : finished) {
        if (o.thread.joinable()) o.thread.join();
    }
}

void RiskSelectorManager::wait_for_openings() {
    std::vector<OpeningThread> all;
    {
        std::lock_guard lock(threads_mutex_);
        all.swap(openings_);
    }
    for (OpeningThread& o : all) {
        if (o.thread.joinable()) o.thread.join();
    }
}

void RiskSelectorManager::run_opening(const Opening& opening, std::stop_token stop) {
    try {
        open_position(opening, stop);
    } catch (const std::exception& e) {
        log_->error("[RS] Error abriendo posición {}: {}", opening.symbol, e.what());
    } catch (...) {
        log_->error("[RS] Error abriendo posición {}: error desconocido", opening.symbol);
    }
    std::lock_guard lock(mutex_);
    reserved_.erase(opening.symbol);
}

void RiskSelectorManager::open_position(const Opening& opening, std::stop_token stop) {
    const std::string& symbol = opening.symbol;
    const std::optional<model::AccountInfo> account = broker_.get_account_info();
    if (!account) {
        log_->error("[RS] {}: no se pudo obtener account_info", symbol);
        return;
    }
    const double capital = account->balance != 0.0 ? account->balance : account->buying_power;
    const std::optional<double> value = aggressive_position_value(capital, opening.capital_pct, opening.kelly_fraction);
    if (!value) {
        log_->warn("[RS] {}: kelly=0 y capital_pct=0 — no operar", symbol);
        return;
    }
    if (!(opening.price > 0.0) || !std::isfinite(opening.price)) {
        log_->warn("[RS] {}: sin precio — cancelando apertura", symbol);
        return;
    }
    // The account is shared with the copy engine: a symbol it already holds is not the
    // selector's to add to (its close could not tell the two apart).
    const std::optional<std::vector<model::Position>> held = broker_.get_positions();
    if (!held) {
        log_->warn("[RS] {}: posiciones del broker no disponibles — no se abre posición agresiva", symbol);
        return;
    }
    if (account_holds(*held, symbol)) {
        log_->warn("[RS] {}: la cuenta ya tiene posición en {} — no se abre posición agresiva", symbol, symbol);
        return;
    }

    const long long quantity = aggressive_quantity(*value, opening.price);
    const bool is_long = opening.direction == "LONG";
    const std::string action = is_long ? "BUY" : "SELL";
    const double stop_loss = is_long ? opening.price * (1.0 - config_->sl_pct) : opening.price * (1.0 + config_->sl_pct);
    const bool multi = model::capability<model::MultiBroker>(broker_) != nullptr;
    log_->info("[RS] Ejecutando {} {} {} @ ~${} SL=${} trail={} ({})", action, quantity, symbol, platform::two_decimals(opening.price),
               platform::two_decimals(stop_loss), platform::pyfmt(config_->trailing_pct, ".1%"), multi ? "multi-broker" : "single-broker");

    if (stop.stop_requested()) {
        log_->info("[RS] {}: apertura cancelada — el selector se detiene", symbol);
        return;
    }
    const std::optional<std::string> ref = make_selector_order_ref(opening.shadow_id, 1);
    if (!ref) {
        log_->error("[RS] {}: referencia de orden invalida para la señal {}", symbol, opening.shadow_id);
        return;
    }
    model::PlaceOrderExtras extras;
    if (multi && opening.capital_pct > 0.0) {
        extras.capital_pct = opening.capital_pct;
        extras.current_price = opening.price;
    }
    const SelectorOrderOutcome outcome =
        orders_.open(symbol, action, static_cast<double>(quantity), extras, *ref);
    switch (outcome.state) {
        case SelectorOrderOutcome::State::failed:
            log_->warn("[RS] {}: orden rechazada por broker — {}", symbol,
                       outcome.text.empty() ? std::string("desconocido") : outcome.text);
            return;
        case SelectorOrderOutcome::State::unknown:
            log_->error("[RS] {}: orden {} con resultado desconocido — no se reenvia y no se gestiona ({})", symbol,
                        *ref, outcome.text);
            return;
        case SelectorOrderOutcome::State::filled:
            store_position(opening, outcome, static_cast<double>(quantity));
            return;
    }
}

void RiskSelectorManager::store_position(const Opening& opening, const SelectorOrderOutcome& fill, double quantity) {
    const double entry_price = fill.fill_price && *fill.fill_price > 0.0 ? *fill.fill_price : opening.price;
    const double held_quantity = fill.filled_quantity > 0.0 ? fill.filled_quantity : quantity;
    RiskSelectorPosition position = new_aggressive_position(opening.symbol, opening.direction, entry_price, opening.price,
                                                            held_quantity, *config_, model::now_iso_utc());
    {
        std::lock_guard lock(mutex_);
        Entry entry;
        entry.position = position;
        entry.shadow_id = opening.shadow_id;
        positions_[opening.symbol] = entry;
        reserved_.erase(opening.symbol);
    }
    log_->info("[RS] ✅ {} {} abierta — {} @ ${} SL=${}", opening.symbol, opening.direction,
               model::quantity_text(held_quantity), platform::two_decimals(entry_price), platform::two_decimals(position.stop_loss));
    notify_open(position);
}

// --- status and server events ----------------------------------------------------------------

std::optional<RiskSelectorPosition> RiskSelectorManager::position(const std::string& symbol) const {
    std::lock_guard lock(mutex_);
    const auto it = positions_.find(symbol);
    if (it == positions_.end()) return std::nullopt;
    return it->second.position;
}

nlohmann::ordered_json RiskSelectorManager::get_status() const {
    nlohmann::ordered_json status;
    status["rs_level"] = level_;
    status["config"] = config_ ? config_->to_json() : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json open = nlohmann::ordered_json::object();
    std::size_t processed = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [symbol, entry] : positions_) {
            if (!entry.position.closed) open[symbol] = entry.position.to_json();
        }
        processed = seen_ids_.size();
    }
    status["open_positions"] = open;
    status["total_processed"] = processed;
    status["monitor_running"] = monitor_running();
    return status;
}

void RiskSelectorManager::notify_open(const RiskSelectorPosition& position) {
    try {
        server::RsPositionOpened event;
        event.token = token_;
        event.symbol = position.symbol;
        event.direction = position.direction;
        event.entry_price = position.entry_price;
        event.quantity = position.quantity;
        event.stop_loss = position.stop_loss;
        event.opened_at = position.opened_at;
        event.rs_level = level_;
        const server::Reply reply = server_.rs_event(event);
        if (!reply.ok()) log_->debug("[RS] notify_open error: {}", server::failure_text(reply));
    } catch (const std::exception& e) {
        log_->debug("[RS] notify_open error: {}", e.what());
    }
}

void RiskSelectorManager::notify_close(const RiskSelectorPosition& position, double pnl) {
    try {
        server::RsPositionClosed event;
        event.token = token_;
        event.symbol = position.symbol;
        event.direction = position.direction;
        event.entry_price = position.entry_price;
        event.quantity = position.quantity;
        event.close_price = position.close_price.value_or(0.0);
        event.pnl = std::round(pnl * 10000.0) / 10000.0;
        event.close_reason = position.close_reason.value_or("");
        event.opened_at = position.opened_at;
        event.closed_at = model::now_iso_utc();
        event.rs_level = level_;
        const server::Reply reply = server_.rs_event(event);
        if (!reply.ok()) log_->debug("[RS] notify_close error: {}", server::failure_text(reply));
    } catch (const std::exception& e) {
        log_->debug("[RS] notify_close error: {}", e.what());
    }
}

}  // namespace tandrel::signals
