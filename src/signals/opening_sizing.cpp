#include "signals/opening_sizing.h"

#include <cmath>
#include <vector>

#include "platform/pyformat.h"
#include "platform/text.h"
#include "signals/poller_limits.h"

namespace tandrel::signals {
using platform::pyfmt;

OpeningSize size_opening(double available_capital, double capital_pct, double kelly_fraction, double price) {
    OpeningSize s;
    s.fractional = model::is_fractional_mode(available_capital);
    if (capital_pct > 0.0) {
        s.by_capital_pct = true;
        s.capital_to_use = available_capital * capital_pct;
    } else {
        s.max_position = available_capital * MAX_POSITION_PCT;
        s.capital_to_use = s.max_position * kelly_fraction;
    }
    if (!std::isfinite(s.capital_to_use) || !std::isfinite(price)) {
        s.quantity = model::DesiredQuantity{0.0, s.fractional};
        return s;
    }
    s.quantity = model::calculate_desired_quantity(s.capital_to_use, price, s.fractional);
    if (!std::isfinite(s.quantity.value)) s.quantity.value = 0.0;
    return s;
}

std::optional<double> resolve_sizing_price(const std::string& symbol, std::optional<double> broker_price,
                                           std::optional<double> master_price, const std::string& action,
                                           spdlog::logger& log) {
    const bool have_b = broker_price && *broker_price > 0.0;
    const bool have_m = master_price && *master_price > 0.0;
    if (have_b && have_m) {
        const double b = *broker_price;
        const double m = *master_price;
        const double drift = std::fabs(b - m) / m;
        if (drift <= MAX_PRICE_DRIFT_PCT) {
            log.info("[PRICE] [{}] Broker: ${} (diff {} vs Master ${})", action, pyfmt(b, ".2f"), pyfmt(drift, ".2%"),
                     pyfmt(m, ".2f"));
            return b;
        }
        if (drift > MAX_SAME_INSTRUMENT_DRIFT_PCT) {
            // A dearer stand-in sized at its own price keeps the order's value; a cheaper quote
            // may be a broken feed, which would multiply the units, so nothing is sized on it.
            if (b > m) {
                log.warn("[PRICE] [{}] DESVIO EXTREMO: broker ${} difiere {} del Master ${} -> el simbolo del broker "
                         "cotiza en otra escala: se usa el precio del BROKER para el sizing",
                         action, pyfmt(b, ".2f"), pyfmt(drift, ".2%"), pyfmt(m, ".2f"));
                return b;
            }
            log.error("[PRICE] [{}] DESVIO EXTREMO: broker ${} difiere {} del Master ${} para {} -> sin precio fiable, "
                      "no se opera",
                      action, pyfmt(b, ".2f"), pyfmt(drift, ".2%"), pyfmt(m, ".2f"), symbol);
            return std::nullopt;
        }
        log.warn(
            "[PRICE] [{}] DESVIO: broker ${} difiere {} del Master ${} (maximo 0.50%) -> se usa el precio del MASTER "
            "para el sizing. El gate por broker (0.15%) decidira pata a pata quien ejecuta. v2.55 — familia OKTA 20.07 "
            "/ DDOG 03.08 / PLTR 05.08",
            action, pyfmt(b, ".2f"), pyfmt(drift, ".2%"), pyfmt(m, ".2f"));
        return m;
    }
    if (have_b) {
        log.info("[PRICE] [{}] Broker: ${}", action, pyfmt(*broker_price, ".2f"));
        return broker_price;
    }
    if (have_m) {
        log.warn("[PRICE] [{}] Broker sin respuesta → FALLBACK Master: ${}", action, pyfmt(*master_price, ".2f"));
        return master_price;
    }
    log.error("[PRICE] [{}] ❌ SIN PRECIO: broker no responde y Master no envió precio para {}", action, symbol);
    return std::nullopt;
}

double calc_slippage(const std::string& symbol, const std::string& action, std::optional<double> reference_price,
                     const model::OrderResult& result, spdlog::logger& log) {
    try {
        if (!reference_price || !(*reference_price > 0.0)) return 0.0;
        const double ref = *reference_price;
        const bool buy_side = action == "BUY" || action == "COVER" || action == "COVER_SHORT";
        auto slip_of = [&](double fill) { return buy_side ? fill - ref : ref - fill; };
        auto round6 = [](double x) { return std::round(x * 1e6) / 1e6; };

        const std::vector<model::BrokerFill>* fills = result.fills_by_broker.get();
        if (!fills || fills->empty()) {
            const double fill = result.fill_price.value_or(0.0);
            if (!(fill > 0.0)) return 0.0;
            const double slip = slip_of(fill);
            log.info("[SLIPPAGE] {} {}: ${}/acc ({}) | fill ${} vs referencia ${}", symbol, action,
                     pyfmt(slip, "+.4f"), pyfmt(slip / ref, "+.3%"), pyfmt(fill, ".2f"), pyfmt(ref, ".2f"));
            return round6(slip);
        }

        double total_qty = 0.0;
        double total_cost = 0.0;
        for (const model::BrokerFill& f : *fills) {
            const double fp = f.fill_price.value_or(0.0);
            const double q = f.quantity;
            if (!f.success || !(fp > 0.0) || !(q > 0.0)) continue;
            const double s = slip_of(fp);
            const double pct = s / ref;
            const double cost = s * q;
            total_qty += q;
            total_cost += cost;
            if (std::fabs(pct) > MAX_BROKER_DEVIATION_PCT) {
                log.warn("[SLIPPAGE] ⚠️ {} {} | {}: ${} vs referencia ${} = {} (limite 0.15%) -> coste ${} en {} acc. "
                         "FEED SOSPECHOSO — familia DDOG 03.08.2026",
                         symbol, action, platform::upper(f.broker), pyfmt(fp, ".2f"), pyfmt(ref, ".2f"),
                         pyfmt(pct, "+.3%"), pyfmt(cost, "+.2f"), pyfmt(q, ".0f"));
            } else {
                log.info("[SLIPPAGE] {} {} | {}: ${} ({}) x {} acc = ${}", symbol, action, platform::upper(f.broker),
                         pyfmt(fp, ".2f"), pyfmt(pct, "+.3%"), pyfmt(q, ".0f"), pyfmt(cost, "+.2f"));
            }
        }
        if (total_qty == 0.0) return 0.0;
        const double average = total_cost / total_qty;
        log.info("[SLIPPAGE] {} {} TOTAL: ${} ({}/acc, {}) sobre {} acciones", symbol, action, pyfmt(total_cost, "+.2f"),
                 pyfmt(average, "+.4f"), pyfmt(average / ref, "+.3%"), pyfmt(total_qty, ".0f"));
        return round6(average);
    } catch (const std::exception& e) {
        log.debug("[SLIPPAGE] {}: error calculando slippage ({})", symbol, e.what());
        return 0.0;
    }
}

// ---------------------------------------------------------------------------------------------
// The sizing log line

void log_sizing(spdlog::logger& log, const std::string& tag, double available_capital, double capital_pct,
                const OpeningSize& size, std::optional<double> kelly_shown) {
    const std::string suffix = size.fractional ? " (modo fraccionario)" : "";
    if (size.by_capital_pct) {
        log.info("{} Capital: ${} x capital_pct {} = ${} -> {} acciones{}", tag, pyfmt(available_capital, ",.0f"),
                 pyfmt(capital_pct, ".4%"), pyfmt(size.capital_to_use, ",.0f"), size.quantity.text(), suffix);
    } else if (kelly_shown) {
        log.info("{} [FALLBACK Kelly] Capital: ${} -> Max 30%: ${} -> Kelly {} -> {} acciones{}", tag,
                 pyfmt(available_capital, ",.0f"), pyfmt(size.max_position, ",.0f"), pyfmt(*kelly_shown, ".1%"),
                 size.quantity.text(), suffix);
    } else {
        log.info("{} [FALLBACK Kelly] Capital: ${} -> Max 30%: ${} -> {} acciones{}", tag,
                 pyfmt(available_capital, ",.0f"), pyfmt(size.max_position, ",.0f"), size.quantity.text(), suffix);
    }
}

}  // namespace tandrel::signals
