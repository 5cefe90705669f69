/*
 * Turns the terminal's raw account, deals and tickets into the model's types. Each AccountReader
 * call asks the terminal again and keeps no result. Tickets pass through the symbol resolver's
 * reverse lookup and are then merged by group_positions, while the balance and equity of an
 * account in another currency go through ExchangeRates. Failures differ by method: account_info
 * throws, daily_realized_pnl gives 0, and positions gives no value once past its connection check.
 */
#include "brokers/mt5/mt5_account.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "model/broker_errors.h"
#include "platform/log.h"
#include "platform/pyformat.h"

namespace tandrel::brokers::mt5 {

// Each ticket is added to running sums for its group, and the averages are worked out after the
// last ticket. A long and a short in the same ticker stay two positions and are never netted.
std::vector<model::Position> group_positions(const std::vector<terminal::Position>& tickets,
                                             const std::function<std::string(const std::string&)>& reverse) {
    struct Group {
        std::string ticker;
        bool is_long = true;
        double volume = 0.0, cost = 0.0, profit = 0.0, current = 0.0;
        int count = 0;
    };
    // A vector with a linear search keeps the groups in the order of their first tickets, which a
    // sorted map would lose.
    std::vector<Group> groups;
    for (const terminal::Position& t : tickets) {
        const std::string ticker = reverse(t.symbol);
        const bool is_long = t.type == 0;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.ticker == ticker && g.is_long == is_long; });
        if (it == groups.end()) {
            groups.push_back(Group{ticker, is_long});
            // push_back may move the storage and invalidate iterators, so the new group's position
            // is taken again.
            it = std::prev(groups.end());
        }
        it->volume += t.volume;
        // Cost is weighted by volume for the average entry: 1 at 100 and 3 at 110 give cost 430
        // and volume 4, so 107.5.
        it->cost += t.volume * t.price_open;
        it->profit += t.profit;
        // The current price isn't averaged; the group's last ticket sets it.
        it->current = t.price_current;
        ++it->count;
    }
    std::vector<model::Position> out;
    for (const Group& g : groups) {
        model::Position p;
        p.symbol = g.ticker;
        // Rounding to eight decimals removes binary residue from the sum: 0.1 + 0.2 adds up to
        // 0.30000000000000004 and becomes 0.3. Direction is then carried by the sign, so a short
        // of 0.3 has quantity -0.3.
        const double volume = std::round(g.volume * 1e8) / 1e8;
        p.quantity = g.is_long ? volume : -volume;
        // The test avoids dividing by zero when a group's tickets have no volume.
        p.entry_price = g.volume > 0 ? g.cost / g.volume : 0.0;
        p.current_price = g.current;
        p.unrealized_pnl = g.profit;
        out.push_back(p);
    }
    return out;
}

AccountReader::AccountReader(Mt5Connection& connection, SymbolResolver& symbols, ExchangeRates& rates)
    : log_(platform::get_logger("mt5")), connection_(connection), symbols_(symbols), rates_(rates) {}

model::AccountInfo AccountReader::account_info() {
    // Thrown ahead of the try block, as a connection error distinct from the execution error that
    // a failed read becomes.
    if (!connection_.is_connected()) throw model::BrokerConnectionError("Not connected to MT5");
    try {
        const auto read = connection_.terminal().account_info();
        if (!read.ok()) throw std::runtime_error("Could not get account info");
        const terminal::AccountInfo& a = *read.value;
        double balance = a.balance, equity = a.equity;
        // An account that reports no currency is taken as being in dollars, and its values are
        // used as they are.
        if (a.currency == "USD" || a.currency.empty()) {
            log_->debug("[MT5] Cuenta en USD - Balance: ${}", platform::pyfmt(balance, ".2f"));
        } else if (const auto rate = rates_.rate(a.currency, "USD"); rate && *rate > 0) {
            // The rate is dollars per unit of account currency, so it multiplies: 1000 EUR at 1.08
            // gives 1080.
            balance = a.balance * *rate;
            equity = a.equity * *rate;
            const std::string original = platform::pyfmt(a.balance, ",.2f");
            const std::string converted = platform::pyfmt(balance, ",.2f");
            log_->info("[MT5] 💱 Cuenta en {} - Convirtiendo a USD...", a.currency);
            log_->info("[MT5] 💱 Balance original: {} {}", original, a.currency);
            log_->info("[MT5] 💱 Tipo cambio {}/USD: {}", a.currency, *rate);
            log_->info("[MT5] 💱 Balance convertido: ${} USD", converted);
            log_->info("[MT5] ✅ Conversión {}→USD aplicada", a.currency);
            connection_.say(fmt::format("⚠️  CUENTA MT5 EN {} - Valores convertidos a USD automáticamente", a.currency));
            connection_.say(fmt::format("    Balance original: {} {}", original, a.currency));
            connection_.say(fmt::format("    Tipo de cambio: {} (precio Forex en tiempo real)", *rate));
            connection_.say(fmt::format("    Balance USD: ${}", converted));
        } else {
            const std::string original = platform::pyfmt(a.balance, ",.2f");
            log_->error("[MT5] ❌ No se pudo convertir {} a USD", a.currency);
            log_->error("[MT5] ❌ Usando balance original SIN conversión (INCORRECTO)");
            connection_.say(fmt::format("❌ ERROR: Cuenta MT5 en {} pero NO se pudo convertir a USD", a.currency));
            connection_.say(fmt::format("    Balance: {} {} (SIN CONVERTIR)", original, a.currency));
        }
        model::AccountInfo info;
        info.balance = balance;
        info.equity = equity;
        info.buying_power = a.margin_free;
        info.margin_used = a.margin;
        info.unrealized_pnl = a.profit;
        return info;
    } catch (const model::BrokerError&) {
        // Broker errors keep their own type. This handler must stay before the general one, which
        // would otherwise wrap them as an execution error.
        throw;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error obteniendo cuenta: {}", e.what());
        throw model::BrokerExecutionError(std::string("Get account info failed: ") + e.what());
    }
}

double AccountReader::daily_realized_pnl() {
    if (!connection_.is_connected()) {
        log_->warn("[MT5] No conectado - daily realized PnL = 0");
        return 0.0;
    }
    try {
        const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                  connection_.clock().now_utc().time_since_epoch())
                                  .count();
        terminal::HistoryQuery q;
        // Start of the current UTC day: with now = 90000 the remainder is 3600, which gives 86400.
        q.date_from = now - now % 86400;
        // Up to a day ahead: a terminal's clock may run ahead of this machine's, and no deal is
        // dated in the future anyway.
        q.date_to = now + 86400;
        const auto deals = connection_.terminal().history_deals_get(q);
        if (!deals.ok()) {
            log_->error("[MT5] Error obteniendo daily realized PnL: {}", deals.last_error.message);
            return 0.0;
        }
        double sum = 0.0;
        int count = 0;
        for (const terminal::Deal& d : *deals.value) {
            // Only deals with entry 1 and type 0 or 1 count, so other records in the history don't
            // enter the day's result.
            if (d.entry != 1 || (d.type != 0 && d.type != 1)) continue;
            // The result is net of costs, which are added because they carry their own sign:
            // profit 50, swap -1.2 and commission -3.5 give 45.3.
            sum += d.profit + d.swap + d.commission;
            ++count;
        }
        log_->debug("[MT5] Daily Realized P&L: ${} ({} deals)", platform::pyfmt(sum, ".2f"), count);
        return std::round(sum * 100.0) / 100.0;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error obteniendo daily realized PnL: {}", e.what());
        return 0.0;
    }
}

std::optional<std::vector<model::Position>> AccountReader::positions() {
    if (!connection_.is_connected()) {
        log_->warn("[MT5] get_positions: No conectado");
        // Thrown outside the try block; inside it, the handler below would turn this into no
        // value.
        throw model::BrokerConnectionError("Not connected to MT5");
    }
    try {
        const auto read = connection_.terminal().positions_get();
        if (!read.ok()) {
            log_->error("[MT5] Error obteniendo posiciones: {} ({})", read.last_error.message, read.last_error.code);
            return std::nullopt;
        }
        // An empty list says that no tickets are open, which callers can tell apart from the
        // missing value of a failed read.
        if (read.value->empty()) return std::vector<model::Position>{};
        log_->info("[MT5] get_positions: {} tickets MT5 encontrados", read.value->size());
        std::vector<model::Position> grouped =
            group_positions(*read.value, [&](const std::string& s) { return symbols_.reverse(s); });
        for (const model::Position& p : grouped) {
            int count = 0;
            for (const terminal::Position& t : *read.value) {
                // Counts tickets for the log by the same rule as the grouping: equal reversed
                // ticker and equal direction, the latter read from the quantity's sign.
                if (symbols_.reverse(t.symbol) == p.symbol && (t.type == 0) == (p.quantity > 0)) ++count;
            }
            log_->info("[MT5]   - {}: {} x{} @ ${} ({} tickets)", p.symbol, p.quantity > 0 ? "LONG" : "SHORT",
                       platform::pyfmt(std::fabs(p.quantity), ".1f"), platform::pyfmt(p.entry_price, ".2f"), count);
        }
        log_->info("[MT5] get_positions: {} posiciones agrupadas (de {} tickets)", grouped.size(), read.value->size());
        return grouped;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error obteniendo posiciones: {}", e.what());
        return std::nullopt;
    }
}

// Takes the broker's own symbol name, without translation. There is no connection check or handler
// here, so an exception from the terminal reaches the caller.
std::optional<std::vector<terminal::Position>> AccountReader::tickets(const std::string& mt5_symbol) {
    terminal::TicketFilter filter;
    filter.symbol = mt5_symbol;
    auto read = connection_.terminal().positions_get(filter);
    if (!read.ok()) return std::nullopt;
    return std::move(*read.value);
}

}  // namespace tandrel::brokers::mt5
