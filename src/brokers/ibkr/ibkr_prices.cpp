#include "brokers/ibkr/ibkr_prices.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "brokers/ibkr/connection_tasks.h"
#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/mapping.h"
#include "brokers/ibkr/order_building.h"
#include "platform/log.h"
#include "platform/loop_capable_thread.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "tws/blocking_requests.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kPriceBudget = 3s;
constexpr platform::Duration kPriceLook = 250ms;
constexpr platform::Duration kSnapshotTimeout = 11s;
constexpr platform::Duration kHistoryTimeout = 60s;

}  // namespace

IbkrPrices::IbkrPrices(IbkrConnection& connection)
    : log_(platform::get_logger("ibkr_adapter")), connection_(connection) {}

std::optional<double> IbkrPrices::get_current_price(const std::string& symbol) {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        if (ib.is_connected()) ib.pump(platform::Duration::zero());
        main.note_state();
        if (!ib.is_connected()) {
            log_->warn("[IBKR] No conectado, no se puede obtener precio de {}", symbol);
            return std::nullopt;
        }
        try {
            for (const auto& line : ib.portfolio()) {
                if (is_stock_of(line.contract, symbol) && usable_value(line.marketPrice)) {
                    log_->info("[IBKR] Precio {} via portfolio: ${}", symbol, platform::pyfmt(line.marketPrice, ".2f"));
                    return line.marketPrice;
                }
            }
        } catch (const std::exception& e) {
            log_->debug("[IBKR] Portfolio fallback error: {}", e.what());
        }
        auto cached = contract_cache_.find(symbol);
        if (cached == contract_cache_.end()) cached = contract_cache_.emplace(symbol, stock_contract(symbol)).first;
        const tws::Contract contract = cached->second;
        try {
            ib.req_market_data_type(3);
        } catch (const std::exception& e) {
            log_->debug("[IBKR] reqMarketDataType no aplicado: {}", e.what());
        }
        const int req = ib.req_mkt_data(contract, "", false, false);
        std::optional<double> price;
        int feed = 0;
        try {
            auto& clock = platform::clock();
            const auto deadline = clock.now_steady() + kPriceBudget;
            const auto ticker_price = [&]() -> std::optional<double> {
                const tws::Ticker* t = ib.ticker(req);
                return t ? price_from_ticker(*t) : std::nullopt;
            };
            while (!price && clock.now_steady() < deadline && ib.is_connected()) {
                const auto step = std::min<platform::Duration>(kPriceLook, deadline - clock.now_steady());
                ib.pump_until([&] { return ticker_price().has_value(); }, step);
                price = ticker_price();
                if (const tws::Ticker* t = ib.ticker(req)) feed = t->marketDataType;
            }
        } catch (...) {
            try {
                ib.cancel_mkt_data(req);
            } catch (const std::exception& e) {
                log_->debug("[IBKR] cancelMktData {}: {}", symbol, e.what());
            }
            throw;
        }
        try {
            ib.cancel_mkt_data(req);
        } catch (const std::exception& e) {
            log_->debug("[IBKR] cancelMktData {}: {}", symbol, e.what());
        }
        main.note_state();
        if (price) {
            log_->info("[IBKR] Precio {}: ${} (feed: {})", symbol, platform::pyfmt(*price, ".2f"), feed_name(feed));
            return price;
        }
        log_->warn("[IBKR] Sin precio de {} tras 3s de sondeo (el feed no envio ningun tick) - se usara fallback",
                   symbol);
        return std::nullopt;
    } catch (const std::exception& e) {
        log_->error("[IBKR] Error precio {}: {}", symbol, e.what());
        return std::nullopt;
    }
}

nlohmann::ordered_json IbkrPrices::get_market_data(const std::string& symbol) {
    try {
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        const tws::Contract contract = completed_contract(ib, stock_contract(symbol));
        auto snapshot = tws::request_market_data_snapshot(ib, contract, kSnapshotTimeout);
        main.note_state();
        if (snapshot.items.empty()) {
            throw std::runtime_error(snapshot.failure.empty() ? "no market data" : snapshot.failure);
        }
        return market_data_summary(symbol, snapshot.items.front());
    } catch (const std::exception& e) {
        log_->error("Error obteniendo datos de mercado: {}", e.what());
        return nlohmann::ordered_json::object();
    }
}

std::optional<std::vector<model::Candle>> IbkrPrices::get_historical_data(const std::string& symbol,
                                                                           const std::string& timeframe, int count) {
    try {
        auto tf = find_timeframe(timeframe);
        if (!tf) {
            log_->warn("[IBKR] Timeframe no soportado: {}, usando M5", timeframe);
            tf = find_timeframe("M5");
        }
        if (!platform::thread_has_event_loop()) {
            platform::init_event_loop_for_thread();
            log_->debug("[IBKR] Event loop temporal creado para get_historical_data({})", symbol);
        }
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        if (!ib.is_connected()) throw std::runtime_error("not connected to TWS");
        tws::Contract contract = stock_contract(symbol);
        auto details = tws::request_contract_details(ib, contract, 10s);
        if (details.items.empty()) {
            contract = tws::Contract::stock(symbol, "ISLAND", "USD");
            details = tws::request_contract_details(ib, contract, 10s);
            if (details.items.empty()) {
                throw std::runtime_error("contract " + symbol + " could not be completed");
            }
        }
        contract = details.items.front().contract;
        tws::request::HistoricalDataRequest req;
        req.endDateTime = "";
        req.durationStr = std::string(tf->duration);
        req.barSizeSetting = std::string(tf->bar_size);
        req.whatToShow = "TRADES";
        req.useRTH = true;
        req.formatDate = 1;
        auto bars = tws::request_historical_data(ib, contract, req, kHistoryTimeout);
        main.note_state();
        if (bars.items.empty()) {
            log_->warn("[IBKR] No se obtuvieron datos historicos para {}", symbol);
            return std::nullopt;
        }
        const std::size_t keep = std::min<std::size_t>(bars.items.size(), static_cast<std::size_t>(std::max(0, count)));
        std::vector<model::Candle> candles;
        candles.reserve(keep);
        for (std::size_t i = bars.items.size() - keep; i < bars.items.size(); ++i) {
            candles.push_back(candle_from_bar(bars.items[i]));
        }
        log_->debug("[IBKR] Obtenidas {} velas de {} ({})", candles.size(), symbol, tf->name);
        return candles;
    } catch (const std::exception& e) {
        log_->error("[IBKR] Error obteniendo historico {}: {}", symbol, e.what());
        return std::nullopt;
    }
}

bool IbkrPrices::validate_symbol(const std::string& symbol) {
    try {
        if (!connection_.is_connected()) return false;
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        auto details = tws::request_contract_details(ib, stock_contract(symbol), 10s);
        main.note_state();
        return !details.items.empty();
    } catch (...) {
        return false;
    }
}

std::string IbkrPrices::format_symbol(const std::string& symbol) const {
    return platform::upper(symbol);
}

}  // namespace tandrel::brokers::ibkr
