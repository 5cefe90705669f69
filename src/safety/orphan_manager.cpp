/*
 * Compares the broker's positions with the server's list, registers those that are unknown or
 * flagged there as orphans, and lets go of them when a signal needs their symbol. Start-up
 * detection and the periodic refresh share one normalised reading of the broker and fill the same
 * registry. The monitor loop passes snapshots of that registry to the evaluator, and runs the
 * refresh after a set number of cycles. A hand-back claims the symbol's orphans, settles closes of
 * unknown outcome, offers what is left to the server and notes the transfer, and the refresh
 * consults that note before it adds a position again.
 */
#include "safety/orphan_manager.h"

#include <cmath>

#include "model/capabilities.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::safety {

namespace {

// A short stamp of this run (base 36 of the start second), part of every close reference.
std::string run_stamp() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             platform::clock().now_utc().time_since_epoch())
                             .count();
    // A clock at or before the epoch gives 0, so a negative count can't wrap into a huge unsigned
    // value.
    unsigned long long v = seconds > 0 ? static_cast<unsigned long long>(seconds) : 0ULL;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    // The remainder gives the lowest digit first, so each digit goes in at the front: 71 gives "z"
    // (35), then "1", hence "1z". Testing after the body makes 0 come out as "0" and not as empty
    // text.
    do {
        text.insert(text.begin(), kDigits[v % 36]);
        v /= 36;
    } while (v > 0);
    return text;
}

std::string trade_id_text(const std::optional<long long>& id) { return id ? std::to_string(*id) : "None"; }

}  // namespace

// Members are initialised in the order the class declares them, whatever the order written here.
// The evaluator gets references to the registry, the server link and the config and a raw pointer
// to the analyser, so those must stay declared before it. Likewise detect_broker_type() uses
// broker_ and log_, so broker_type_ must stay after both.
OrphanManager::OrphanManager(model::BrokerAdapter& broker, server::ServerClient& server, std::string token,
                             OrphanConfig config, bool with_analyser)
    : broker_(broker),
      server_(server, std::move(token)),
      config_(std::move(config)),
      log_(platform::get_logger("orphan_manager")),
      analyser_(with_analyser ? std::make_unique<CandlePatternAnalyzer>() : nullptr),
      registry_(run_stamp()),
      evaluator_(registry_, broker_, server_, config_, analyser_.get()),
      broker_type_(detect_broker_type()) {
    log_->info("[ORPHAN] OrphanManager v1.17 inicializado para {}", broker_type_);
    std::string steps;
    for (std::size_t i = 0; i < config_.profit_thresholds.size(); ++i) {
        // A threshold without a matching percentage is logged as 0 %, so lists of unequal length
        // are not read past their end.
        const double pct = i < config_.close_percentages.size() ? config_.close_percentages[i] : 0.0;
        steps += (steps.empty() ? "" : ", ") + ("+" + model::quantity_text(config_.profit_thresholds[i]) + "% → " +
                                                model::quantity_text(pct) + "%");
    }
    log_->info("[ORPHAN]   Niveles de beneficio: {}", steps);
    log_->info("[ORPHAN]   Stop loss: {}% inicial, {}% tras el primer nivel",
               platform::pyfmt(config_.stop_loss_initial, ".1f"), platform::pyfmt(config_.stop_loss_adjusted, ".1f"));
    log_->info("[ORPHAN]   Ventana de transferencia: {}s", OrphanRegistry::kTransferTtl.count());
    log_->info("[ORPHAN]   Analizador de patrones: {}", analyser_ ? "disponible" : "no disponible");
}

// Joins the monitor while the registry and the evaluator it uses still exist.
OrphanManager::~OrphanManager() { stop(); }

// The first match decides: an explicit tag comes before the capabilities, and an adapter offering
// both MultiBroker and IbkrSession counts as "MULTI". The result also serves as the broker of
// positions that carry no tag of their own.
std::string OrphanManager::detect_broker_type() {
    if (const auto* tag = model::capability<model::BrokerTypeTag>(broker_)) {
        const std::string type = platform::upper(tag->broker_type());
        log_->info("[ORPHAN] Tipo de broker detectado via atributo: {}", type);
        return type;
    }
    if (model::capability<model::MultiBroker>(broker_)) return "MULTI";
    if (model::capability<model::IbkrSession>(broker_)) return "IBKR";
    if (model::capability<model::Mt5Account>(broker_)) return "MT5";
    log_->warn("[ORPHAN] Tipo de broker desconocido: {}", broker_.type_name());
    return "UNKNOWN";
}

// Keeps "could not read" (no value) apart from "holds nothing" (an empty list), so a failed
// reading is not taken for an account without positions.
std::optional<std::vector<OrphanManager::BrokerPosition>> OrphanManager::read_broker_positions() {
    // Turns the signed quantity into a size and a direction: -3 becomes 3 "SHORT". Zero, infinite
    // and NaN quantities and empty symbols are dropped; NaN needs the isfinite test because it
    // compares unequal to 0.
    const auto read = [&](const model::Position& p, const std::string& broker_tag) -> std::optional<BrokerPosition> {
        if (p.quantity == 0 || !std::isfinite(p.quantity) || p.symbol.empty()) return std::nullopt;
        BrokerPosition b;
        b.symbol = p.symbol;
        b.quantity = std::fabs(p.quantity);
        b.direction = p.quantity > 0 ? "LONG" : "SHORT";
        b.entry_price = p.entry_price;
        b.current_price = p.current_price;
        // An untagged position falls back on the detected type. Normalising makes "MULTI" into
        // "IBKR", so the keys built from this field hold one broker's name and not the manager's.
        b.broker = normalize_broker_for_key(broker_tag.empty() ? broker_type_ : broker_tag);
        return b;
    };
    std::vector<BrokerPosition> all;
    if (auto* by_broker = model::capability<model::PositionsByBroker>(broker_)) {
        // Per broker: one that cannot be read yields nothing rather than an empty list.
        bool any_read = false;
        for (const auto& [name, positions] : by_broker->get_positions_by_broker()) {
            // One unreadable broker is left out and the others are still used, so a returned list
            // can be incomplete.
            if (!positions) {
                log_->warn("[ORPHAN] No se pudieron leer las posiciones de {}", name);
                continue;
            }
            any_read = true;
            for (const model::Position& p : *positions) {
                // The position's own tag wins over the name its list is filed under.
                if (auto b = read(p, p.broker.empty() ? name : p.broker)) all.push_back(std::move(*b));
            }
        }
        // If no broker answered, the caller must see a failure and not an empty account.
        if (!any_read) return std::nullopt;
        return all;
    }
    const auto positions = broker_.get_positions();
    if (!positions) return std::nullopt;
    for (const model::Position& p : *positions) {
        if (auto b = read(p, p.broker)) all.push_back(std::move(*b));
    }
    return all;
}

// Registers the broker positions that neither an unsettled signal nor the server accounts for, and
// returns copies of them. If something throws midway, the returned list is empty, but orphans
// added before that stay in the registry.
std::vector<OrphanPosition> OrphanManager::detect_orphans_on_startup() {
    std::vector<OrphanPosition> found;
    try {
        log_->info("[ORPHAN] Detectando posiciones huérfanas al inicio...");
        log_->info("[ORPHAN] Tipo de broker: {}", broker_type_);
        const KnownPositions known = server_.known_positions();
        const auto positions = read_broker_positions();
        if (!positions) {
            log_->warn("[ORPHAN] get_positions() devolvió None");
            return found;
        }
        if (positions->empty()) {
            log_->info("[ORPHAN] No hay posiciones en el broker");
            return found;
        }
        log_->info("[ORPHAN] Encontradas {} posiciones para analizar", positions->size());
        std::size_t skipped_known = 0;
        for (const BrokerPosition& p : *positions) {
            // Tested before the server's list, because a signal's order that is not yet reported
            // may be absent from it and would otherwise look like an orphan. The set holds
            // upper-case symbols, hence the conversion.
            if (unsettled_signal_symbols_.contains(platform::upper(p.symbol))) {
                log_->info("[ORPHAN] ⏳ {} {} ({}) - orden de señal sin liquidar o sin reportar en el diario, NO es "
                           "huérfana",
                           p.symbol, p.direction, p.broker);
                ++skipped_known;
                continue;
            }
            // The key must match in all three parts, for example "EURUSD_MT5_LONG". A long
            // position known to the server therefore doesn't cover a short one in the same symbol.
            const auto it = known.find(match_key(p.symbol, p.broker, p.direction));
            if (it != known.end()) {
                // A position the server knows and does not flag is left alone; a flagged one falls
                // through and is registered like an unknown one.
                if (!it->second.is_orphan) {
                    log_->info("[ORPHAN] ✅ {} {} ({}) - CONOCIDA por servidor (trade_id={}), NO es huérfana", p.symbol,
                               p.direction, p.broker, trade_id_text(it->second.trade_id));
                    ++skipped_known;
                    continue;
                }
                log_->warn("[ORPHAN] ⚠️ {} {} ({}) - CONOCIDA por servidor pero marcada como HUÉRFANA (trade_id={}) → "
                           "gestionando",
                           p.symbol, p.direction, p.broker, trade_id_text(it->second.trade_id));
            }
            // A price of 0 or less is stored as no price, so calculate_pnl_percent() yields
            // nothing instead of a false loss: a long at price 0 would read as -100 %.
            OrphanPosition o = make_orphan(p.symbol, p.quantity, p.direction, p.entry_price, p.broker,
                                           p.current_price > 0 ? std::optional<double>(p.current_price) : std::nullopt,
                                           config_.stop_loss_initial);
            const std::string key = registry_.add(o);
            // Continues with the registry's record, so that the report and the returned list carry
            // what is stored there.
            o = *registry_.find(key);
            log_->warn("[ORPHAN] Detectada [{}]: {} {} x{} @ ${} ({})", key, o.symbol, o.direction,
                       model::quantity_text(o.quantity), platform::two_decimals(o.entry_price), o.broker);
            // The report goes out before the work mark is taken, so the orphan is not held during
            // the server call. The id then goes both into the local copy, which is returned, and
            // into the stored record; without the mark, the stored record is left as it is.
            if (const auto trade_id = server_.report_detected(o)) {
                o.trade_id = trade_id;
                if (auto owned = registry_.begin_work(key)) {
                    owned->trade_id = trade_id;
                    registry_.end_work(*owned);
                }
            }
            found.push_back(o);
        }
        if (!found.empty()) {
            log_->warn("[ORPHAN] Total huérfanas detectadas: {} (claves únicas: {})", found.size(), registry_.size());
        }
        if (skipped_known > 0) log_->info("[ORPHAN] ✅ {} posiciones CONOCIDAS por servidor (NO huérfanas)", skipped_known);
        log_->info("[ORPHAN] Resumen: {} en broker → {} conocidas + {} huérfanas", positions->size(), skipped_known,
                   found.size());
    } catch (const std::exception& e) {
        log_->error("[ORPHAN] Error detectando huérfanas: {}", e.what());
        return {};
    }
    return found;
}

// Looks at the server's list first and reads the broker only when something in it is flagged. An
// orphan is added when the broker really holds it, it was not just transferred, and it is not
// registered yet.
int OrphanManager::refresh_orphans_from_server() {
    const KnownPositions known = server_.known_positions();
    bool any_flagged = false;
    for (const auto& [key, k] : known) any_flagged = any_flagged || k.is_orphan;
    if (!any_flagged) return 0;
    std::optional<std::vector<BrokerPosition>> positions;
    try {
        positions = read_broker_positions();
    } catch (const std::exception& e) {
        log_->error("[ORPHAN_REFRESH] Error obteniendo posiciones del broker: {}", e.what());
        return 0;
    }
    // An unreadable broker and an empty one end alike here: there is nothing to match, and the
    // next refresh tries again.
    if (!positions || positions->empty()) return 0;
    std::map<std::string, BrokerPosition> by_key;
    // Positions with the same symbol, broker and direction share a key, and the last one read
    // replaces the earlier ones.
    for (const BrokerPosition& p : *positions) by_key[match_key(p.symbol, p.broker, p.direction)] = p;

    int added = 0;
    int skipped_dup = 0;
    int skipped_transferred = 0;
    const auto now = platform::clock().now_utc();
    for (const auto& [key, k] : known) {
        if (!k.is_orphan) continue;
        const auto it = by_key.find(key);
        // Flagged by the server but not among the positions read, so there is nothing to manage.
        if (it == by_key.end()) continue;
        const BrokerPosition& p = it->second;
        // After a hand-back the server may still show the old flag. Without this test the refresh
        // would take back a position that was just given up.
        if (registry_.recently_transferred(transfer_key(p.symbol, p.broker, p.direction), now)) {
            log_->debug("[ORPHAN_REFRESH] Ignorada (recently transferred <{}s): {} {} ({})",
                        OrphanRegistry::kTransferTtl.count(), p.symbol, p.direction, p.broker);
            ++skipped_transferred;
            continue;
        }
        // Prevents a second record for the same position, which would have its own profit steps
        // and send its own closes.
        if (registry_.holds(p.symbol, p.broker, p.direction)) {
            log_->debug("[ORPHAN_REFRESH] Ya gestionada: {} {} ({})", p.symbol, p.direction, p.broker);
            ++skipped_dup;
            continue;
        }
        OrphanPosition o = make_orphan(p.symbol, p.quantity, p.direction, p.entry_price, p.broker,
                                       p.current_price > 0 ? std::optional<double>(p.current_price) : std::nullopt,
                                       config_.stop_loss_initial);
        // The flag came from the server, so its trade_id is taken over and report_detected() is
        // not called. Size and entry price come from the broker.
        o.trade_id = k.trade_id;
        registry_.add(o);
        log_->warn("[ORPHAN_REFRESH] 🔄 Nueva huérfana detectada por refresh: {} {} x{} @ ${} ({}) [server trade_id={}]",
                   o.symbol, o.direction, model::quantity_text(o.quantity), platform::two_decimals(o.entry_price), o.broker,
                   trade_id_text(o.trade_id));
        ++added;
    }
    if (added > 0) {
        log_->warn("[ORPHAN_REFRESH] 🔄 {} nueva(s) huérfana(s) añadida(s); {} ya gestionadas; {} recién transferidas",
                   added, skipped_dup, skipped_transferred);
    } else {
        log_->debug("[ORPHAN_REFRESH] 🔄 {} nueva(s) huérfana(s) añadida(s); {} ya gestionadas; {} recién transferidas",
                    added, skipped_dup, skipped_transferred);
    }
    return added;
}

// Works on copies, so the registry can change during the pass. A stop request is honoured between
// two orphans, and an exception in one evaluation does not keep the rest from theirs.
void OrphanManager::check_orphans(const std::stop_token& stop) {
    const std::vector<OrphanPosition> orphans = registry_.snapshot();
    if (orphans.empty()) return;
    log_->debug("[ORPHAN] Verificando {} huérfanas...", orphans.size());
    for (const OrphanPosition& o : orphans) {
        if (stop.stop_requested()) return;
        try {
            evaluator_.evaluate(o);
        } catch (const std::exception& e) {
            log_->error("[ORPHAN] Error evaluando {}: {}", o.symbol, e.what());
        }
    }
}

void OrphanManager::start() {
    if (running_.load()) {
        log_->warn("[ORPHAN] Ya está corriendo");
        return;
    }
    // Set before the thread exists, so is_running() is already true when the first cycle begins.
    running_.store(true);
    monitor_ = std::jthread([this](std::stop_token stop) { monitor_loop(stop); });
    log_->info("[ORPHAN] Hilo de monitoreo iniciado");
}

// Can be called repeatedly or without a start: with no thread to join it just clears the flag. It
// waits for the evaluation or refresh in progress, and must not be called from the monitor thread,
// which cannot join itself.
void OrphanManager::stop() {
    if (!monitor_.joinable()) {
        running_.store(false);
        return;
    }
    running_.store(false);
    monitor_.request_stop();
    monitor_.join();
    log_->info("[ORPHAN] Hilo de monitoreo detenido");
}

// Checks first and sleeps afterwards, so the orphans found at start-up are evaluated without an
// initial wait. Exceptions derived from std::exception are logged and the loop goes on; one that
// left the thread function would end the process.
void OrphanManager::monitor_loop(std::stop_token stop) {
    log_->info("[ORPHAN] Iniciando loop de monitoreo...");
    int cycles = 0;
    while (!stop.stop_requested()) {
        try {
            check_orphans(stop);
            // With the defaults of 5 cycles and 60 s, the checks start at about 0, 60, 120, 180
            // and 240 s, and the first refresh follows the fifth, roughly four minutes after
            // start().
            if (++cycles >= config_.refresh_interval) {
                // Reset before the refresh, so a failed one is tried again after a full round and
                // not in the next cycle.
                cycles = 0;
                try {
                    refresh_orphans_from_server();
                } catch (const std::exception& e) {
                    log_->error("[ORPHAN] Error en refresh desde servidor: {}", e.what());
                }
            }
        } catch (const std::exception& e) {
            log_->error("[ORPHAN] Error en loop de monitoreo: {}", e.what());
        }
        // A false return ends the loop without another cycle.
        if (!platform::clock().sleep_for(config_.check_interval, stop)) break;
    }
}

bool OrphanManager::is_orphan(const std::string& symbol) { return registry_.has_symbol(symbol); }

// A symbol can have several orphans, one per broker and direction; this gives the first the
// registry lists. Use get_orphans_by_symbol() where all of them matter.
std::optional<OrphanPosition> OrphanManager::get_orphan(const std::string& symbol) const {
    auto all = registry_.of_symbol(symbol);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::vector<OrphanPosition> OrphanManager::get_orphans_by_symbol(const std::string& symbol) const {
    return registry_.of_symbol(symbol);
}

std::vector<OrphanPosition> OrphanManager::get_all_orphans() const { return registry_.snapshot(); }

void OrphanManager::update_server_contact() {
    std::lock_guard lock(contact_mutex_);
    last_server_contact_ = platform::clock().now_utc();
}

std::vector<OrphanPosition> OrphanManager::check_for_new_orphans() {
    std::optional<platform::WallTime> last;
    {
        // Copies the time under the lock and does the arithmetic and logging outside it, so
        // update_server_contact() is not held up.
        std::lock_guard lock(contact_mutex_);
        last = last_server_contact_;
    }
    // Until a first contact is recorded there is nothing to measure from, and no warning is given.
    if (last) {
        const auto since = platform::clock().now_utc() - *last;
        // Strictly greater: with the default of 1800 s, exactly 30 minutes is still quiet, while
        // 1830 s logs 30.5 min.
        if (since > config_.server_timeout) {
            const double minutes = std::chrono::duration<double>(since).count() / 60.0;
            log_->warn("[ORPHAN] Sin contacto con servidor por {} min", platform::pyfmt(minutes, ".1f"));
        }
    }
    return {};
}

// Releases a symbol's orphans in favour of a signal. The outcome stays not_orphan when the symbol
// has none, becomes deferred when a close is in flight or of unknown outcome, and is handed_back
// otherwise, even if the server accepted nothing.
OrphanManager::Handback OrphanManager::hand_back(const std::string& symbol, std::optional<long long> signal_id) {
    Handback result;
    if (!registry_.has_symbol(symbol)) return result;
    // Claiming waits for work in progress, at most kHandbackWait. Without the claim nothing may be
    // transferred, since a close still running could change the quantity.
    auto claimed = registry_.claim_symbol(symbol, kHandbackWait);
    if (!claimed) {
        log_->critical("[ORPHAN] {}: un cierre de la huérfana sigue en curso - la señal espera al proximo polling", symbol);
        result.outcome = model::OrphanHandbackOutcome::deferred;
        return result;
    }
    bool unknown_left = false;
    for (OrphanPosition& o : *claimed) {
        // Goes through all of them even after one stays unknown, so that closes which did settle
        // are booked now.
        if (evaluator_.resolve_unresolved(o) == Resolution::still_unknown) unknown_left = true;
        registry_.update_claimed(o);
    }
    if (unknown_left) {
        // A single unknown close defers the whole symbol. The claims must be given back, or the
        // monitor could not work on these orphans and the next attempt could not claim them.
        registry_.release_claims(symbol);
        log_->critical("[ORPHAN] {}: cierre de la huérfana con resultado desconocido - la señal espera a que el broker "
                       "confirme su estado",
                       symbol);
        result.outcome = model::OrphanHandbackOutcome::deferred;
        return result;
    }
    // Read again because settling a close may have reduced or removed orphans; the claimed copies
    // may be out of date.
    const std::vector<OrphanPosition> left = registry_.of_symbol(symbol);
    result.outcome = model::OrphanHandbackOutcome::handed_back;
    if (left.empty()) return result;  // the close that settled closed them
    log_->info("[ORPHAN] Transfiriendo {} posiciones de {} al servidor (señal {})", left.size(), symbol,
               signal_id ? std::to_string(*signal_id) : std::string("None"));
    const auto now = platform::clock().now_utc();
    for (const OrphanPosition& o : left) {
        const bool accepted = server_.transfer(o, signal_id);
        // The master manages the symbol from now on: the monitor lets go whatever the server said.
        registry_.note_transferred(transfer_key(o.symbol, o.broker, o.direction), now);
        evaluator_.remove_orphan(o.orphan_key);
        if (accepted) {
            log_->info("[ORPHAN] {} [{}] transferida al servidor correctamente", o.symbol, o.orphan_key);
            ++result.accepted;
        } else {
            log_->warn("[ORPHAN] {} [{}] deja de gestionarse como huérfana aunque el servidor no tomó la transferencia",
                       o.symbol, o.orphan_key);
        }
    }
    return result;
}

// True when the server accepted at least one orphan. A deferred hand-back, a refusal of all of
// them, and orphans already closed by a settled close all give false.
bool OrphanManager::transfer_to_server(const std::string& symbol, std::optional<long long> signal_id) {
    if (!registry_.has_symbol(symbol)) {
        log_->warn("[ORPHAN] {} no es huérfana, no se puede transferir", symbol);
        return false;
    }
    return hand_back(symbol, signal_id).accepted > 0;
}

// Passes on the outcome and not the server's acceptance: what matters to the signal is whether the
// monitor has let go of the symbol.
model::OrphanHandbackOutcome OrphanManager::hand_back_for_signal(const std::string& symbol, long long signal_id) {
    return hand_back(symbol, signal_id).outcome;
}

}  // namespace tandrel::safety
