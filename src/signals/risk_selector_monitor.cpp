// RiskSelectorManager's monitor and closes: the check of the open positions every 30 s, the
// trailing stops, close-all, and the closes on the shared account (own quantity and direction
// only, capped at what the broker holds; a close of unknown outcome blocks any other until the
// broker tells what became of it).
#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "signals/risk_selector.h"
#include "signals/risk_selector_holdings.h"

namespace tandrel::signals {

namespace {

// Monitor checks in a row that must find the symbol gone from the broker before the selector
// takes its position as closed by someone else (one stale positions read is not enough).
constexpr int kMissingChecksForExternalClose = 2;

// Quotes and joins the symbols for the log: AAA and BBB give ['AAA', 'BBB'], and an empty list
// gives [].
std::string symbol_list(const std::vector<std::string>& symbols) {
    std::string out = "[";
    for (std::size_t i = 0; i < symbols.size(); ++i) out += (i ? ", '" : "'") + symbols[i] + "'";
    return out + "]";
}

}  // namespace

// --- monitor ---------------------------------------------------------------------------------

void RiskSelectorManager::start_monitor() {
    // Starting and stopping share this lock, so two callers cannot both create a thread, or
    // replace one that is being joined.
    std::lock_guard lock(threads_mutex_);
    if (monitor_running_.load()) return;
    monitor_running_.store(true);
    log_->info("[RS] Monitor loop iniciado");
    monitor_ = std::jthread([this](std::stop_token stop) { monitor_loop(stop); });
}

// Joining waits for a check already under way to finish, so the call can last as long as its
// broker requests. The running flag drops after the join, which keeps start_monitor from starting
// a second loop beside the old one. A repeated stop finds nothing joinable and returns.
void RiskSelectorManager::stop_monitor() {
    std::lock_guard lock(threads_mutex_);
    if (!monitor_.joinable()) return;
    monitor_.request_stop();
    monitor_.join();
    monitor_running_.store(false);
    log_->info("[RS] Monitor loop detenido");
}

bool RiskSelectorManager::monitor_running() const { return monitor_running_.load(); }

// The first check runs at once and the wait comes after it. An exception ends that round but not
// the thread, so the stops are looked at again after the next interval. The wait takes the stop
// token, and a false result from it leaves the loop.
void RiskSelectorManager::monitor_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            check_positions();
        } catch (const std::exception& e) {
            log_->error("[RS] Error en monitor loop: {}", e.what());
        } catch (...) {
            log_->error("[RS] Error en monitor loop: error desconocido");
        }
        if (!platform::clock().sleep_for(kRiskSelectorMonitorInterval, stop)) break;
    }
}

// Copies the open symbols under mutex_ and lets go of it before asking the broker, so a slow reply
// does not hold up other users of positions_. One positions read then serves all the symbols of
// the round.
void RiskSelectorManager::check_positions() {
    std::vector<std::string> open;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [symbol, entry] : positions_) {
            if (!entry.position.closed) open.push_back(symbol);
        }
    }
    if (open.empty()) return;
    // Stays empty when the read throws. The symbols are still visited, because a pending close can
    // be settled without a positions list; the others end at the missing price.
    std::optional<std::vector<model::Position>> held;
    try {
        held = broker_.get_positions();
    } catch (const std::exception& e) {
        log_->error("[RS] Error en monitor loop: {}", e.what());
    }
    for (const std::string& symbol : open) {
        // Caught per symbol, so that trouble with one position does not leave the rest of the
        // round unwatched.
        try {
            check_position(symbol, held);
        } catch (const std::exception& e) {
            log_->error("[RS] Error monitorizando {}: {}", symbol, e.what());
        }
    }
}

// Works in a fixed order: settle an earlier close of unknown outcome, see whether the broker still
// has the position, then apply the trailing stop. The lock is dropped between these steps, so each
// one finds the entry again and gives up if it has been closed or claimed meanwhile.
void RiskSelectorManager::check_position(const std::string& symbol,
                                         const std::optional<std::vector<model::Position>>& held) {
    const std::optional<double> price = current_price(held, symbol);
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        const auto it = positions_.find(symbol);
        if (it == positions_.end() || it->second.position.closed || it->second.closing) return;
        // Claims the entry while the old order is looked up; close_position returns when it sees
        // this flag, so no second close can start during the lookup. The copy taken next is what
        // the unlocked code reads.
        if (it->second.pending_close_ref) it->second.closing = true;
        entry = it->second;
    }
    if (entry.pending_close_ref) {
        // With no current price the entry price stands in, which books the settled close at a P&L
        // of 0. False means the entry has already been marked closed or released, so nothing is
        // left to do here.
        if (!settle_pending_close(symbol, entry, price.value_or(entry.position.entry_price))) return;
        // The old close executed nothing, so the claim is given back; otherwise the checks below
        // would take the entry as being closed and return.
        release_closing(symbol, std::nullopt);
    }

    // Applies just to a list that was really read: an empty optional says nothing about the
    // holding. A net holding the other way counts as gone too, since closing it would touch shares
    // that are not the selector's.
    if (held && held_in_direction(*held, symbol, entry.position.is_long()) <= 0.0) {
        int misses = 0;
        {
            std::lock_guard lock(mutex_);
            const auto it = positions_.find(symbol);
            if (it == positions_.end() || it->second.position.closed || it->second.closing) return;
            misses = ++it->second.missing_checks;
            // Claimed under the same lock as the count, so no close order can start before
            // mark_closed runs. A first miss goes on to the price check below; the second in a row
            // closes.
            if (misses >= kMissingChecksForExternalClose) it->second.closing = true;
        }
        if (misses >= kMissingChecksForExternalClose) {
            log_->warn("[RS] {}: el broker ya no tiene la posicion {} — se marca cerrada sin orden", symbol,
                       entry.position.direction);
            // The price of the outside close is not known, so the entry price is used and the P&L
            // comes out as 0.
            mark_closed(symbol, entry.position.entry_price, "EXTERNAL_CLOSE", entry.position.quantity);
            return;
        }
    } else {
        std::lock_guard lock(mutex_);
        // A check that finds the holding, or one with no positions list, starts the count again,
        // so misses on either side of it do not add up.
        if (const auto it = positions_.find(symbol); it != positions_.end()) it->second.missing_checks = 0;
    }

    if (!price) {
        log_->warn("[RS] {}: no se pudo obtener precio — skip", symbol);
        return;
    }
    bool close_now = false;
    double stop_loss = 0.0;
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        const auto it = positions_.find(symbol);
        if (it == positions_.end() || it->second.position.closed || it->second.closing) return;
        bool moved = false;
        RiskSelectorPosition& p = it->second.position;
        // Runs under the lock because it changes the stop and the highest or lowest price in the
        // stored entry, not in a copy. The values needed for the log and the close are copied out
        // before the lock ends.
        close_now = p.update_trailing(*price, &moved);
        stop_loss = p.stop_loss;
        reason = p.close_reason.value_or("TRAILING_STOP");
        if (moved) log_->debug("[RS] {} {} trailing → SL=${}", symbol, p.direction, platform::two_decimals(p.stop_loss));
    }
    if (!close_now) return;
    log_->info("[RS] {}: {} activado @ ${} (SL=${})", symbol, reason, platform::two_decimals(*price), platform::two_decimals(stop_loss));
    // Called without mutex_, which close_position takes itself. It checks and claims the entry
    // again, so a close begun by another thread in between makes this call return.
    close_position(symbol, *price, reason);
}

// --- closing ---------------------------------------------------------------------------------

void RiskSelectorManager::close_all_positions(const std::string& reason) {
    // An opening under way belongs to the positions to close.
    wait_for_openings();
    std::vector<std::string> symbols;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [symbol, entry] : positions_) {
            if (!entry.position.closed) symbols.push_back(symbol);
        }
    }
    if (symbols.empty()) {
        log_->info("[RS] close_all_positions: sin posiciones agresivas abiertas");
        return;
    }
    log_->info("[RS] Cerrando todas las posiciones agresivas: {} (reason={})", symbol_list(symbols), reason);
    // One read to price the whole batch. If it throws, the closes are still tried, as
    // close_position reads the holdings for itself.
    std::optional<std::vector<model::Position>> held;
    try {
        held = broker_.get_positions();
    } catch (const std::exception& e) {
        log_->error("[RS] Error en close_all: {}", e.what());
    }
    for (const std::string& symbol : symbols) {
        try {
            // A price of 0 means none was found; for an order sent now, close_position then works
            // out the P&L from the entry price.
            close_position(symbol, current_price(held, symbol).value_or(0.0), reason);
        } catch (const std::exception& e) {
            log_->error("[RS] Error en close_all {}: {}", symbol, e.what());
        }
    }
}

// Ends a claim without closing the position. The reference given replaces the stored one: no value
// lets a later attempt send a new order, while a reference makes that attempt ask about the old
// order first.
void RiskSelectorManager::release_closing(const std::string& symbol, std::optional<std::string> pending_ref) {
    std::lock_guard lock(mutex_);
    const auto it = positions_.find(symbol);
    if (it == positions_.end()) return;
    it->second.closing = false;
    it->second.pending_close_ref = std::move(pending_ref);
}

// Asks what became of an earlier close, and returns true just when it executed nothing and a new
// one may be sent. The caller must have claimed the entry, and its copy must hold a pending
// reference, which is read without a test.
bool RiskSelectorManager::settle_pending_close(const std::string& symbol, const Entry& entry, double close_price) {
    const std::string ref = *entry.pending_close_ref;
    const SelectorOrderOutcome fate = orders_.look_up(ref);
    switch (fate.state) {
        case SelectorOrderOutcome::State::filled:
            log_->warn("[RS] {}: el cierre {} se ejecuto en el broker", symbol, ref);
            mark_closed(symbol, close_price, entry.position.close_reason.value_or("TRAILING_STOP"),
                        std::min(entry.position.quantity, fate.filled_quantity));
            return false;
        case SelectorOrderOutcome::State::unknown:
            log_->warn("[RS] {}: cierre {} sin resultado conocido — no se envia otro ({})", symbol, ref, fate.text);
            // The reference is kept while the claim is dropped, so the next monitor check asks the
            // broker again.
            release_closing(symbol, ref);
            return false;
        case SelectorOrderOutcome::State::failed:
            log_->warn("[RS] {}: el cierre {} no se ejecuto ({})", symbol, ref, fate.text);
            {
                std::lock_guard lock(mutex_);
                // Clears the reference alone. The claim stays, because the caller goes on with the
                // entry and releases it itself.
                if (const auto it = positions_.find(symbol); it != positions_.end()) it->second.pending_close_ref.reset();
            }
            return true;
    }
    return false;
}

// Claims the entry, settles any pending close, reads the holdings, then sends one order under a
// new reference. The claim spans the unlocked broker calls and keeps the monitor and close-all
// from selling the same shares twice. A new way out must end in mark_closed or release_closing, or
// later checks would skip the symbol for good.
void RiskSelectorManager::close_position(const std::string& symbol, double close_price, const std::string& reason) {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        const auto it = positions_.find(symbol);
        if (it == positions_.end() || it->second.position.closed || it->second.closing) return;
        it->second.closing = true;
        entry = it->second;
    }
    std::optional<std::string> sent_ref;
    try {
        log_->info("[RS] Cerrando {} {} @ ${} ({})", symbol, entry.position.direction, platform::two_decimals(close_price), reason);
        if (entry.pending_close_ref && !settle_pending_close(symbol, entry, close_price)) return;

        // Read again after the settling, not taken from the caller, because the list behind the
        // caller's price may be older than the latest fills.
        const std::optional<std::vector<model::Position>> held = broker_.get_positions();
        if (!held) {
            log_->warn("[RS] {}: cierre fallido — posiciones del broker no disponibles", symbol);
            release_closing(symbol, std::nullopt);
            return;
        }
        const double in_direction = held_in_direction(*held, symbol, entry.position.is_long());
        const double price_for_pnl = close_price > 0.0 ? close_price : entry.position.entry_price;
        if (in_direction <= 0.0) {
            log_->warn("[RS] {}: el broker ya no tiene la posicion {} — se marca cerrada sin orden", symbol,
                       entry.position.direction);
            mark_closed(symbol, price_for_pnl, reason, entry.position.quantity);
            return;
        }
        // Own quantity 10 with 25 held in the account closes 10; with 7 held it closes 7, so the
        // order cannot turn the holding round to the other side.
        const double quantity = std::min(entry.position.quantity, in_direction);
        long long order_number = 0;
        {
            std::lock_guard lock(mutex_);
            const auto it = positions_.find(symbol);
            // The counter lives in the stored entry, so each attempt gets its own number and
            // reference: after an opening numbered 1, the first close is 2. If the entry has gone,
            // the number stays 0, no reference can be made from it, and no order is sent.
            order_number = it == positions_.end() ? 0 : ++it->second.orders_sent;
        }
        // Set before the order goes out, so that the handler below still knows the reference if
        // the call throws midway.
        sent_ref = make_selector_order_ref(entry.shadow_id, order_number);
        if (!sent_ref) {
            log_->error("[RS] {}: cierre fallido — referencia de orden invalida", symbol);
            release_closing(symbol, std::nullopt);
            return;
        }
        const SelectorOrderOutcome outcome = orders_.close(symbol, quantity, *sent_ref);
        switch (outcome.state) {
            case SelectorOrderOutcome::State::filled:
                mark_closed(symbol, price_for_pnl, reason, std::min(quantity, outcome.filled_quantity));
                return;
            case SelectorOrderOutcome::State::failed:
                log_->warn("[RS] {}: cierre fallido — {}", symbol, outcome.text);
                release_closing(symbol, std::nullopt);
                return;
            case SelectorOrderOutcome::State::unknown:
                log_->error("[RS] {}: cierre {} con resultado desconocido — no se reenvia hasta saberlo ({})", symbol,
                            *sent_ref, outcome.text);
                release_closing(symbol, sent_ref);
                return;
        }
    } catch (const std::exception& e) {
        log_->error("[RS] Error cerrando {}: {}", symbol, e.what());
        // A close that may have reached the broker is asked about, never sent again blindly.
        release_closing(symbol, sent_ref);
    }
}

// The closed flag is tested and set under one lock, so a second call for the same entry returns
// before the notice goes out. The stored quantity is left as it was; closed_quantity is what the
// P&L covers.
void RiskSelectorManager::mark_closed(const std::string& symbol, double close_price, const std::string& reason,
                                      double closed_quantity) {
    RiskSelectorPosition position;
    {
        std::lock_guard lock(mutex_);
        const auto it = positions_.find(symbol);
        if (it == positions_.end() || it->second.position.closed) return;
        Entry& entry = it->second;
        entry.position.closed = true;
        entry.position.close_price = close_price;
        entry.position.close_reason = reason;
        entry.closing = false;
        entry.pending_close_ref.reset();
        position = entry.position;
    }
    const double pnl = position.pnl_at(close_price, closed_quantity);
    const double invested = position.entry_price * closed_quantity;
    // A long of 10 bought at 100 and closed at 98 gives -20 on 1000 invested, so -2 %. With
    // nothing invested the percentage is 0 instead of a division by zero.
    const double pct = invested != 0.0 ? pnl / invested * 100.0 : 0.0;
    log_->info("[RS] ✅ {} cerrada — P&L agresivo: ${} ({}{}%)", symbol, platform::pyfmt(pnl, "+.2f"),
               pnl >= 0.0 ? "+" : "", platform::pyfmt(pct, ".2f"));
    // Given the copy, after mutex_ has been released, so the notice does not hold up other users
    // of the positions.
    notify_close(position, pnl);
}

}  // namespace tandrel::signals
