/*
 * Finds how many units of one currency a unit of another is worth, asking the terminal first and
 * the web service only when the terminal gives no usable bid. Both codes are upper-cased before
 * use, so "eur" and "usd" become the pair EURUSD. When neither source has a positive rate the
 * result is no value, which the caller must handle.
 */
#include "brokers/mt5/exchange_rates.h"

#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

ExchangeRates::ExchangeRates(Mt5Connection& connection, std::shared_ptr<platform::HttpClient> http, std::string base_url)
    : log_(platform::get_logger("mt5")), connection_(connection), http_(std::move(http)), base_url_(std::move(base_url)) {}

std::optional<double> ExchangeRates::rate(const std::string& from_in, const std::string& to_in) {
    const std::string from = platform::upper(from_in);
    const std::string to = platform::upper(to_in);
    // Equal codes need neither the terminal nor the network.
    if (from == to) return 1.0;
    const std::string pair = from + to;
    try {
        // Only the direct pair is tried: JPY to USD asks for JPYUSD, never for USDJPY inverted,
        // and otherwise moves on to the service. An exception from the terminal leads there too.
        const auto tick = connection_.terminal().symbol_info_tick(pair);
        if (tick.ok() && tick.value->bid > 0) {
            log_->info("[MT5] Tipo cambio {}: {} (desde MT5 Forex)", pair, tick.value->bid);
            return tick.value->bid;
        }
    } catch (const std::exception&) {
    }
    log_->debug("[MT5] Par {} no disponible en MT5, intentando fallback...", pair);
    // Only letters go into the address: the currency comes from the terminal.
    const bool plain = !from.empty() && from.size() <= 8 &&
                       from.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    if (http_ && plain) {
        platform::HttpRequest request;
        request.timeout = std::chrono::seconds(5);
        const platform::HttpResponse answer = http_->get(base_url_ + "/v6/latest/" + from, request);
        if (!answer.answered()) {
            log_->warn("[MT5] Error en API de tipos de cambio: {}", answer.error_message);
        } else {
            const nlohmann::json body = answer.json();
            // value() throws on anything but an object, so the type is tested first.
            const bool success = body.is_object() && body.value("result", nlohmann::json()) == "success";
            const nlohmann::json rates = body.is_object() ? body.value("rates", nlohmann::json()) : nlohmann::json();
            // contains() must precede rates[to], because indexing a const object needs the key to
            // exist.
            if (success && rates.is_object() && rates.contains(to) && rates[to].is_number() && rates[to].get<double>() > 0) {
                const double r = rates[to].get<double>();
                log_->info("[MT5] Tipo cambio {}/{}: {} (desde API externa)", from, to, r);
                return r;
            }
            log_->warn("[MT5] API no devolvió tasa para {}/{}", from, to);
        }
    }
    log_->error("[MT5] ⚠️ NO se pudo obtener tipo cambio {}/{}", from, to);
    log_->error("[MT5] ⚠️ Usando ratio 1:1 como último recurso (INCORRECTO)");
    return std::nullopt;
}

}  // namespace tandrel::brokers::mt5
