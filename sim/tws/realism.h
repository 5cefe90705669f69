#pragma once
// The ways a real TWS / IB Gateway is harsher than a kind test double, each switchable from
// the configuration file ("realism": {...}) and the control API (POST /realism). The defaults
// are what a paper IB Gateway does.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::sim::tws {

struct RealismConfig {
    // Orders work only in their session: outside regular hours an order without outsideRth
    // (and any market order) waits PreSubmitted with warning 399 until the open; DAY orders
    // still working at the close are cancelled. Frozen market data follows the hours too.
    bool trading_hours = true;
    // Warning 10349 for an order whose time in force is empty; the order works on as DAY.
    bool tif_preset_warning = true;
    // Error 110 for a price off the instrument's tick; the order is refused.
    bool tick_check = true;
    // A new order shows PreSubmitted before Submitted.
    bool presubmitted_first = true;
    // Share of orderStatus messages sent twice (seeded); 0 sends each once.
    double repeat_status_ratio = 0.3;
    // A cancel asked for by the API shows PendingCancel before it ends.
    bool pending_cancel = true;
    // An order cancelled by the API before it reached the exchange ends ApiCancelled (else Cancelled).
    bool api_cancelled = true;
};

// Applies the keys present in j (an object); wrong types keep the value and are reported.
std::vector<std::string> apply_realism_json(RealismConfig& r, const nlohmann::json& j);
nlohmann::ordered_json realism_json(const RealismConfig& r);

}  // namespace tandrel::sim::tws
