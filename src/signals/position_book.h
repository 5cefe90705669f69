#pragma once
// The engine's own book of what it opened and closed: the signed quantity per symbol (the local
// tally, also the fallback of a partial close and the hint the multi-broker position read gets)
// and the risk distance of each opening (|fill - stop|, the 1R of the close notice).
//
// Owner: SignalPoller. The opening and closing parts write the tally, the opening stores risk
// distances, the reporting part reads both and forgets a distance once its position is closed,
// the intake reads the tally before an execution and the position sync passes it to the adapter.
// All of them run on the loop's thread.
#include <map>
#include <optional>
#include <string>

#include "model/capabilities.h"

namespace tandrel::signals {

class PositionBook {
public:
    const model::LocalPositions& positions() const { return positions_; }
    // The tally of a symbol, 0 when it has none.
    double quantity(const std::string& symbol) const {
        const auto it = positions_.find(symbol);
        return it == positions_.end() ? 0.0 : it->second;
    }
    // True when the symbol has a tally entry other than 0.
    bool holds(const std::string& symbol) const { return quantity(symbol) != 0.0; }
    void set_quantity(const std::string& symbol, double quantity) { positions_[symbol] = quantity; }
    void add_quantity(const std::string& symbol, double quantity) { positions_[symbol] += quantity; }

    std::optional<double> risk_distance(const std::string& symbol) const {
        const auto it = risk_distances_.find(symbol);
        if (it == risk_distances_.end()) return std::nullopt;
        return it->second;
    }
    void set_risk_distance(const std::string& symbol, double distance) { risk_distances_[symbol] = distance; }
    void forget_risk_distance(const std::string& symbol) { risk_distances_.erase(symbol); }

private:
    model::LocalPositions positions_;
    std::map<std::string, double> risk_distances_;
};

}  // namespace tandrel::signals
