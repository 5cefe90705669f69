// Prices and candles: from a held position first, else from the brokers in the order ibkr,
// mt5; the MT5 price and every candle query run on time-limited workers.
#include <array>
#include <exception>

#include "brokers/multi/multi_broker_manager.h"
#include "platform/loop_capable_thread.h"
#include "platform/pyformat.h"

namespace tandrel::brokers::multi {
namespace {

// The order is the preference: both lookups walk this list from the front and return the first
// usable answer, so mt5 is asked only when ibkr has no adapter, is not connected, fails or gives
// nothing usable.
constexpr std::array<const char*, 2> kPriceOrder{"ibkr", "mt5"};

// Seconds for the log: a whole number of seconds prints without decimals, anything else with one.
// 10000 ms gives "10", 2500 ms gives "2.5".
std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) : platform::pyfmt(static_cast<double>(ms) / 1000.0, ".1f");
}

std::string price_text(std::optional<double> price) { return price ? platform::pyfmt(*price, ".2f") : "None"; }

}  // namespace

// Runs one adapter call on its own worker and turns every bad outcome (limit reached, exception,
// no price) into an empty result, so the caller has a single case to handle. The price is passed
// on unchecked; get_current_price tests that it is above 0.
std::optional<double> MultiBrokerManager::price_with_timeout(const std::shared_ptr<model::BrokerAdapter>& adapter,
                                                             const std::string& symbol, const std::string& broker_name,
                                                             std::chrono::milliseconds timeout) {
    // The captures are copies, and the copied shared_ptr keeps the adapter alive: after the limit
    // this function returns while the worker may still be inside the call. Capturing by reference
    // would leave the worker with dangling names.
    auto outcome = call_with_limit<std::optional<double>>(clock(), timeout, abandoned_, [adapter, symbol] {
        platform::init_event_loop_for_thread();
        return adapter->get_current_price(symbol);
    }, options_.stop);
    // timed_out is also set when options_.stop ends the wait early, so this warning can appear
    // before the full limit has passed.
    if (outcome.timed_out) {
        log_->warn("[MULTI-BROKER] [TIMEOUT] ({}s) obteniendo precio de {} para {}", seconds_text(timeout), broker_name,
                   symbol);
        return std::nullopt;
    }
    if (outcome.error) {
        log_->error("[MULTI-BROKER] Error en {}.get_current_price({}): {}", broker_name, symbol, *outcome.error);
        return std::nullopt;
    }
    // Two optionals are flattened here: the outer one says whether the worker delivered a result,
    // the inner one whether the adapter had a price.
    return outcome.value.value_or(std::nullopt);
}

std::optional<double> MultiBrokerManager::get_current_price(const std::string& symbol) {
    log_->info("[MULTI-BROKER] Obteniendo precio para {}...", symbol);
    try {
        // A held position already carries a price, which saves asking a broker. A price of 0 or
        // below is passed over and the search goes on, since another entry for the same symbol may
        // have a usable one.
        if (auto positions = get_positions()) {
            for (const auto& position : *positions) {
                if (position.symbol == symbol && position.current_price > 0) {
                    log_->info("[MULTI-BROKER] Precio {} de posicion existente: ${}", symbol,
                               platform::pyfmt(position.current_price, ".2f"));
                    return position.current_price;
                }
            }
        }
    } catch (const std::exception& e) {
        // Failing to read the positions is not fatal: the exception stops here and the brokers are
        // asked next.
        log_->debug("[MULTI-BROKER] Posiciones no disponibles para el precio de {}: {}", symbol, e.what());
    }
    int tried = 0;
    for (const char* broker : kPriceOrder) {
        auto adapter = get_broker_adapter(broker);
        if (!adapter) continue;
        // Counts brokers that have an adapter, including those then found not connected, so the
        // final error can report 2 although no price was requested.
        ++tried;
        log_->info("[MULTI-BROKER] Intentando obtener precio de {}...", broker);
        if (!reports_connected(broker, *adapter)) {
            log_->info("[MULTI-BROKER] {} no conectado, probando siguiente...", broker);
            continue;
        }
        try {
            std::optional<double> price;
            // The string_view makes this a comparison of text; comparing the bare const char*
            // values would compare addresses. Only mt5 goes through a worker here, so the ibkr
            // call runs on the caller's thread and lasts as long as the adapter takes.
            if (std::string_view(broker) == "mt5") {
                price = price_with_timeout(adapter, symbol, broker, options_.price_timeout);
            } else {
                price = adapter->get_current_price(symbol);
            }
            if (price && *price > 0) {
                log_->info("[MULTI-BROKER] Precio {} de {}: ${}", symbol, broker, platform::pyfmt(*price, ".2f"));
                return price;
            }
            // An empty price and one of 0 or below end up here alike, and the loop moves on to the
            // next broker. After an mt5 time-out this line follows the time-out warning and shows
            // "None".
            log_->warn("[MULTI-BROKER] {} devolvio precio invalido: {}", broker, price_text(price));
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo precio de {}: {}", broker, e.what());
        }
    }
    log_->error("[MULTI-BROKER] TODOS los brokers fallaron para {} (intentados: {})", symbol, tried);
    return std::nullopt;
}

std::optional<std::vector<model::Candle>> MultiBrokerManager::candles_with_timeout(
    const std::shared_ptr<model::BrokerAdapter>& adapter, const std::string& broker_name, const std::string& symbol,
    const std::string& timeframe, int count) {
    auto outcome = call_with_limit<std::optional<std::vector<model::Candle>>>(
        clock(), options_.candle_timeout, abandoned_, [adapter, symbol, timeframe, count] {
            platform::init_event_loop_for_thread();
            // The raw pointer refers into the adapter, which the captured shared_ptr keeps alive
            // for the whole call. The null check makes this function usable on its own, although
            // get_historical_data has already tested the capability.
            auto* history = model::capability<model::HistoricalData>(*adapter);
            return history ? history->get_historical_data(symbol, timeframe, count) : std::nullopt;
        },
        options_.stop);
    if (outcome.timed_out) {
        log_->warn("[MULTI-BROKER] [TIMEOUT] TIMEOUT ({}s) obteniendo velas de {}", seconds_text(options_.candle_timeout),
                   broker_name);
        return std::nullopt;
    }
    if (outcome.error) {
        log_->error("[MULTI-BROKER] Error en {}.get_historical_data: {}", broker_name, *outcome.error);
        return std::nullopt;
    }
    return outcome.value.value_or(std::nullopt);
}

// The brokers are tried one after another and each gets the full candle_timeout, so with two slow
// brokers the waits add up. The first non-empty list wins; candles from different brokers are not
// merged.
std::optional<std::vector<model::Candle>> MultiBrokerManager::get_historical_data(const std::string& symbol,
                                                                                  const std::string& timeframe,
                                                                                  int count) {
    log_->info("[MULTI-BROKER] Obteniendo {} velas {} para {}...", count, timeframe, symbol);
    for (const char* broker : kPriceOrder) {
        auto adapter = get_broker_adapter(broker);
        if (!adapter) continue;
        // Tested before the connection, so an adapter without candles is skipped without its
        // connection state being queried.
        if (model::capability<model::HistoricalData>(*adapter) == nullptr) {
            log_->debug("[MULTI-BROKER] {} no ofrece velas", broker);
            continue;
        }
        if (!reports_connected(broker, *adapter)) {
            log_->debug("[MULTI-BROKER] {} no conectado para velas", broker);
            continue;
        }
        try {
            auto candles = candles_with_timeout(adapter, broker, symbol, timeframe, count);
            // An empty list counts as a failure, the same as no value, so the next broker still
            // gets its chance.
            if (candles && !candles->empty()) {
                log_->info("[MULTI-BROKER] [OK] Obtenidas {} velas de {}", candles->size(), broker);
                return candles;
            }
            log_->warn("[MULTI-BROKER] {} devolvio velas vacias para {}", broker, symbol);
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo velas de {}: {}", broker, e.what());
        }
    }
    log_->error("[MULTI-BROKER] [ERROR] No se pudieron obtener velas para {}", symbol);
    return std::nullopt;
}

}  // namespace tandrel::brokers::multi
