#pragma once
// The risk selector's orders. Each carries a broker-side reference that names the shadow signal
// it belongs to, "tdl-<shadow id>-rs<n>" (n = 1 for the opening order, 2, 3, ... for the
// closes), so the broker itself answers what became of it; the copy engine's references
// ("tdl-<signal id>-<attempt>", journal/order_ref.h) never read as one of these, nor these as one
// of the engine's. An order whose outcome is unknown is never sent again: its fate is asked of
// the broker (model::OrderFateLookup) instead.
//
// Stateless over the shared adapter; used by RiskSelectorManager's opening threads and monitor.
#include <optional>
#include <string>
#include <string_view>

#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_tracking.h"

namespace tandrel::signals {

inline constexpr std::string_view kSelectorRefMarker = "-rs";

// No value when the shadow id or n is not positive, or the text would not fit the broker's
// field (journal::kOrderRefMaxLength).
std::optional<std::string> make_selector_order_ref(long long shadow_id, long long order_number);

struct SelectorOrderRef {
    long long shadow_id = 0;
    long long order_number = 0;

    friend bool operator==(const SelectorOrderRef&, const SelectorOrderRef&) = default;
};
// Reads a reference back; no value for anything make_selector_order_ref would not have made.
std::optional<SelectorOrderRef> parse_selector_order_ref(std::string_view text);

// What became of one order.
struct SelectorOrderOutcome {
    enum class State {
        filled,   // executed (quantity and price below)
        failed,   // nothing executed: the broker refused it, or it never reached the broker
        unknown,  // it may still execute: nothing may be sent for it until the broker says
    };
    State state = State::failed;
    double filled_quantity = 0.0;
    std::optional<double> fill_price;
    std::string text;  // why it failed or is unknown

    bool filled() const { return state == State::filled; }
};

class SelectorOrders {
public:
    explicit SelectorOrders(model::BrokerAdapter& broker);

    // A market order (extras: the multi-broker sizing inputs). An unknown outcome is looked up
    // once at the broker by its reference.
    SelectorOrderOutcome open(const std::string& symbol, const std::string& action, double quantity,
                              const model::PlaceOrderExtras& extras, const std::string& ref);
    // That many units of the position in the symbol. An unknown outcome is looked up once.
    SelectorOrderOutcome close(const std::string& symbol, double quantity, const std::string& ref);
    // The broker's answer for an earlier order of unknown outcome: filled, failed (final without
    // a fill, or never arrived), or still unknown (working, or the broker cannot be asked now).
    SelectorOrderOutcome look_up(const std::string& ref);

    bool has_references() const { return referenced_ != nullptr; }

private:
    model::BrokerAdapter& broker_;
    model::ReferencedOrders* referenced_;
    model::OrderFateLookup* lookup_;
};

}  // namespace tandrel::signals
