#include "safety/candle_patterns.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::safety {

namespace {

std::shared_ptr<spdlog::logger> logger() { return platform::get_logger("candle_patterns"); }

double body(const model::Candle& c) { return c.close - c.open; }

void require_prices(const model::Candle& c) {
    if (!std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low) || !std::isfinite(c.close))
        throw std::invalid_argument("candle without a valid open, high, low or close");
}

struct Rule {
    const char* pattern;
    const char* name;
    double confidence;
};

constexpr Rule kBearishEngulfing{"bearish_engulfing", "Bearish Engulfing (fallback)", 70};
constexpr Rule kShootingStar{"shooting_star", "Shooting Star (fallback)", 60};
constexpr Rule kThreeRed{"three_red_candles", "Three Red Candles (fallback)", 65};
constexpr Rule kBullishEngulfing{"bullish_engulfing", "Bullish Engulfing (fallback)", 70};
constexpr Rule kHammer{"hammer", "Hammer (fallback)", 60};
constexpr Rule kThreeGreen{"three_green_candles", "Three Green Candles (fallback)", 65};

// The first rule of the direction that the three bars match, if any.
const Rule* matching_rule(const model::Candle& c1, const model::Candle& c2, const model::Candle& c3, bool is_long) {
    const double body1 = body(c1);
    const double body2 = body(c2);
    const double body3 = body(c3);
    const double range3 = c3.high - c3.low;
    const double upper_shadow = c3.high - std::max(c3.open, c3.close);
    const double lower_shadow = std::min(c3.open, c3.close) - c3.low;
    const double body_size = std::fabs(body3);
    if (is_long) {
        if (body2 > 0 && body3 < 0 && c3.open >= c2.close && c3.close <= c2.open) return &kBearishEngulfing;
        if (range3 > 0 && body_size > 0 && upper_shadow > 2 * body_size && lower_shadow < 0.5 * body_size)
            return &kShootingStar;
        if (body1 < 0 && body2 < 0 && body3 < 0) return &kThreeRed;
        return nullptr;
    }
    if (body2 < 0 && body3 > 0 && c3.open <= c2.close && c3.close >= c2.open) return &kBullishEngulfing;
    if (range3 > 0 && body_size > 0 && lower_shadow > 2 * body_size && upper_shadow < 0.5 * body_size) return &kHammer;
    if (body1 > 0 && body2 > 0 && body3 > 0) return &kThreeGreen;
    return nullptr;
}

void note_library_absent_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        logger()->info("[CANDLE] Libreria de patrones no disponible - usando reglas propias (fallback)");
    });
}

}  // namespace

CandlePatternAnalyzer::CandlePatternAnalyzer() { note_library_absent_once(); }

CandleAnalysis CandlePatternAnalyzer::analyze(const std::vector<model::Candle>& candles,
                                              const std::string& direction) const {
    CandleAnalysis result;
    if (candles.size() < 3) {
        logger()->warn("[CANDLE] Insuficientes velas para analisis");
        result.details["error"] = "Insufficient candles";
        return result;
    }
    const std::string dir = platform::upper(direction);
    if (dir != "LONG" && dir != "SHORT") {
        logger()->error("[CANDLE] Direccion invalida: {}", dir);
        result.details["error"] = "Invalid direction: " + dir;
        return result;
    }
    return analyze_fallback(candles, dir);
}

CandleAnalysis CandlePatternAnalyzer::analyze_fallback(const std::vector<model::Candle>& candles,
                                                       const std::string& direction) const {
    CandleAnalysis result;
    result.details["mode"] = "fallback";
    try {
        const model::Candle& c1 = candles[candles.size() - 3];
        const model::Candle& c2 = candles[candles.size() - 2];
        const model::Candle& c3 = candles[candles.size() - 1];
        require_prices(c1);
        require_prices(c2);
        require_prices(c3);
        if (const Rule* rule = matching_rule(c1, c2, c3, direction == "LONG")) {
            result.should_close = true;
            result.pattern = rule->pattern;
            result.pattern_name = rule->name;
            result.confidence = rule->confidence;
            logger()->info("[CANDLE-FALLBACK] Patron detectado: {} para {}", rule->name, direction);
        }
    } catch (const std::exception& e) {
        logger()->error("[CANDLE-FALLBACK] Error en analisis: {}", e.what());
        result = CandleAnalysis{};
        result.details["mode"] = "fallback";
        result.details["error"] = e.what();
    }
    return result;
}

nlohmann::ordered_json CandlePatternAnalyzer::get_all_patterns(const std::vector<model::Candle>&) const {
    nlohmann::ordered_json all;
    all["bearish"] = nlohmann::ordered_json::array();
    all["bullish"] = nlohmann::ordered_json::array();
    all["neutral"] = nlohmann::ordered_json::array();
    all["error"] = "candlestick pattern library not available";
    return all;
}

}  // namespace tandrel::safety
