/*
 * Answers price, candle and fractional-volume questions through the same steps: check the
 * connection, turn the ticker into the terminal's own symbol name, then ask the terminal.
 * current_price and historical_data also select the symbol in Market Watch before reading, while
 * bid_ask reads without selecting it. A failed step ends in no value or false, and so does an
 * exception thrown inside the try blocks, so callers must test the result. No quote is kept
 * between calls; the connection and the resolver are references that must outlive the object.
 */
#include "brokers/mt5/mt5_prices.h"

#include <algorithm>

#include <fmt/format.h>

#include "brokers/mt5/symbol_tables.h"
#include "model/fractional_sizing.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

// The match is exact and case-sensitive: "M5" gives 5, "m5" gives no value. Minute frames are
// plain minute counts; hour frames are 0x4000 plus the hours, so H4 is 0x4004 and D1, 24 hours, is
// 0x4018.
std::optional<int> timeframe_value(const std::string& name) {
    static const std::pair<const char*, int> table[] = {{"M1", 1},       {"M5", 5},       {"M15", 15},    {"M30", 30},
                                                        {"H1", 0x4001},  {"H4", 0x4004},  {"D1", 0x4018}};
    for (const auto& [n, v] : table) {
        if (name == n) return v;
    }
    return std::nullopt;
}

Mt5Prices::Mt5Prices(Mt5Connection& connection, SymbolResolver& symbols)
    : log_(platform::get_logger("mt5")), connection_(connection), symbols_(symbols) {}

// Blocks the caller while it waits for a live feed: five reads with four waits of 0.4 s between
// them, so about 1.6 s plus the terminal's own time before it gives up with no value.
std::optional<double> Mt5Prices::current_price(const std::string& ticker_in) {
    const std::string ticker = platform::upper(ticker_in);
    try {
        if (!connection_.is_connected()) {
            log_->warn("[MT5] No conectado, no se puede obtener precio de {}", ticker);
            return std::nullopt;
        }
        const auto symbol = symbols_.find(ticker);
        if (!symbol) return std::nullopt;
        terminal::TerminalClient& t = connection_.terminal();
        const auto selected = t.symbol_select(*symbol, true);
        // ok() is tested first because value is dereferenced right after it; a call that succeeds
        // but answers false also ends here.
        if (!selected.ok() || !*selected.value) {
            log_->warn("[MT5] No se pudo añadir {} a Market Watch", *symbol);
            return std::nullopt;
        }
        for (int attempt = 1; attempt <= kPriceAttempts; ++attempt) {
            const auto tick = t.symbol_info_tick(*symbol);
            // Both sides must be above zero, since a one-sided quote would give a wrong mid: bid 0
            // and ask 100 would average to 50. Such a tick is not logged, it just leads to the
            // next wait.
            if (tick.ok() && tick.value->bid > 0 && tick.value->ask > 0) {
                const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                          connection_.clock().now_utc().time_since_epoch())
                                          .count();
                const long long age = now - tick.value->time;
                // An age of exactly 300 s still passes, 301 s does not. A bid of 1.1000 and an ask
                // of 1.1002 give 1.1001.
                if (age <= kMaxTickAgeSeconds) return (tick.value->bid + tick.value->ask) / 2.0;
                log_->warn("[MT5] Tick RANCIO para {}: edad {}s (bid={} ask={}) > {}s — esperando feed en vivo (intento {}/{})",
                           *symbol, platform::pyfmt(static_cast<double>(age), ",.0f"), tick.value->bid, tick.value->ask,
                           kMaxTickAgeSeconds, attempt, kPriceAttempts);
            }
            // There is no wait after the last read, as nothing would follow it. A false from
            // sleep_for ends the loop early, with the same warning and no value.
            if (attempt < kPriceAttempts && !connection_.clock().sleep_for(kPriceRetryWait)) break;
        }
        log_->warn("[MT5] {}: sin tick fresco tras {} intentos - se usará el precio del master", *symbol, kPriceAttempts);
        return std::nullopt;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error obteniendo precio de {}: {}", ticker, e.what());
        return std::nullopt;
    }
}

// One read, returned as the tick holds it: no age test, no zero test, no retry. Code that needs a
// live price has to check the pair itself or use current_price. Failures are not logged here.
std::optional<std::pair<double, double>> Mt5Prices::bid_ask(const std::string& ticker) {
    try {
        if (!connection_.is_connected()) return std::nullopt;
        const auto symbol = symbols_.find(ticker);
        if (!symbol) return std::nullopt;
        const auto tick = connection_.terminal().symbol_info_tick(*symbol);
        if (!tick.ok()) return std::nullopt;
        return std::make_pair(tick.value->bid, tick.value->ask);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The timeframe is taken by value because an unknown name is replaced by "M5", and the final log
// line then names the frame really used. The caller gets M5 candles in that case and only the
// warning tells.
std::optional<std::vector<model::Candle>> Mt5Prices::historical_data(const std::string& ticker_in, std::string timeframe,
                                                                     int count) {
    const std::string ticker = platform::upper(ticker_in);
    try {
        if (!connection_.is_connected()) {
            log_->warn("[MT5] No conectado, no se puede obtener historico de {}", ticker);
            return std::nullopt;
        }
        std::optional<int> frame = timeframe_value(timeframe);
        if (!frame) {
            log_->warn("[MT5] Timeframe no soportado: {}, usando M5", timeframe);
            timeframe = "M5";
            frame = timeframe_value(timeframe);
        }
        const auto symbol = symbols_.find(ticker);
        if (!symbol) {
            log_->warn("[MT5] Simbolo {} no encontrado para historico", ticker);
            return std::nullopt;
        }
        terminal::TerminalClient& t = connection_.terminal();
        const auto selected = t.symbol_select(*symbol, true);
        if (!selected.ok() || !*selected.value) {
            log_->warn("[MT5] No se pudo activar {} en Market Watch", *symbol);
            return std::nullopt;
        }
        // Position 0 is the current bar, so the newest candle can still change until its bar
        // closes. An empty answer counts as a failure, which means a returned vector holds at
        // least one candle.
        const auto rates = t.copy_rates_from_pos(*symbol, *frame, 0, count);
        if (!rates.ok() || rates.value->empty()) {
            log_->warn("[MT5] No se obtuvieron datos historicos para {}", *symbol);
            return std::nullopt;
        }
        std::vector<terminal::Rate> bars = *rates.value;
        // Sorted on a copy, since the answer is const; candles leave here oldest first, whatever
        // order the terminal used.
        std::sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        std::vector<model::Candle> candles;
        for (const terminal::Rate& r : bars) {
            model::Candle c;
            c.open = r.open;
            c.high = r.high;
            c.low = r.low;
            c.close = r.close;
            // This volume is the number of price changes in the bar, not the amount traded. The
            // time below goes out as whole seconds in decimal text.
            c.volume = static_cast<double>(r.tick_volume);
            c.time = std::to_string(r.time);
            candles.push_back(c);
        }
        log_->debug("[MT5] Obtenidas {} velas de {} ({})", candles.size(), *symbol, timeframe);
        return candles;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error obteniendo historico {}: {}", ticker, e.what());
        return std::nullopt;
    }
}

// order_symbol gives a name even for a ticker that was not found; symbol_info then fails and the
// answer is false. False therefore means either "no" or "could not be asked".
bool Mt5Prices::symbol_supports_fractional_volume(const std::string& ticker) {
    try {
        if (!connection_.is_connected()) return false;
        const auto info = connection_.terminal().symbol_info(symbols_.order_symbol(ticker));
        if (!info.ok()) return false;
        return model::broker_supports_fractional_mt5(model::Mt5SymbolVolume{info.value->volume_step});
    } catch (const std::exception& e) {
        log_->error("[MT5] Error comprobando soporte fraccionario de {}: {}", platform::upper(ticker), e.what());
        return false;
    }
}

bool Mt5Prices::check_broker_supports_fractional(const std::vector<std::string>& sample_symbols) {
    if (!connection_.is_connected()) return false;
    std::vector<std::string> tickers = sample_symbols;
    // Without samples the first five anchors stand in, so the anchor table must keep at least five
    // names.
    if (tickers.empty()) tickers.assign(suffix_anchors().begin(), suffix_anchors().begin() + 5);
    for (const std::string& ticker : tickers) {
        // One fractional symbol is enough for true; a symbol that could not be asked counts as no
        // and the loop goes on.
        if (symbol_supports_fractional_volume(ticker)) return true;
    }
    return false;
}

}  // namespace tandrel::brokers::mt5
