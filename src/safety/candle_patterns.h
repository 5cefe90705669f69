#pragma once
// CandlePatternAnalyzer: whether the last price bars show a reversal against an open position —
// bearish patterns for a LONG position, bullish ones for a SHORT one. The orphan monitor asks it
// once a minute for every orphan that no profit step or stop has closed.
//
// No maintained candlestick-pattern library exists for C++ in our registries, so the analyser
// decides with its rules over the last three bars (body, shadows, range); the library path is
// absent and get_all_patterns says so. One analyser is used by one thread; it keeps no state
// between calls.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/capabilities.h"

namespace tandrel::safety {

struct CandleAnalysis {
    bool should_close = false;
    std::optional<std::string> pattern;       // the pattern's code ("bearish_engulfing")
    std::optional<std::string> pattern_name;  // its display name
    double confidence = 0.0;                  // 0..100
    // "error" on bad input, "mode": "fallback" on the rule path.
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

class CandlePatternAnalyzer {
public:
    CandlePatternAnalyzer();

    // Candles oldest first; direction "LONG" or "SHORT" in any case.
    CandleAnalysis analyze(const std::vector<model::Candle>& candles, const std::string& direction) const;
    // Every library pattern found on the last bar, by column: {bearish, bullish, neutral}; without
    // the library all three are empty and "error" says why.
    nlohmann::ordered_json get_all_patterns(const std::vector<model::Candle>& candles) const;

    bool library_available() const { return false; }

private:
    CandleAnalysis analyze_fallback(const std::vector<model::Candle>& candles, const std::string& direction) const;
};

}  // namespace tandrel::safety
