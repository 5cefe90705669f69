#pragma once
// One closing order of the orphan monitor, sent to the broker that holds the orphan: in
// multi-broker mode the sub-adapter of the orphan's broker, else the adapter itself. The order
// carries a reference of the orphan's own ("tdl-orph-<run>-<n>-<attempt>") where the adapter
// takes one, so a close whose outcome is unknown is found again at the broker before anything
// else is sent; the referenced close never closes more than the broker holds.
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/order_tracking.h"
#include "safety/orphan_position.h"

namespace tandrel::safety {

struct CloseOutcome {
    enum class Kind {
        filled,   // units were closed
        failed,   // nothing was closed; a later attempt may succeed
        refused,  // the broker refused the order
        unknown,  // the order may have reached the broker and its fate is not known
    };
    Kind kind = Kind::failed;
    double quantity_closed = 0.0;  // whole units, when filled
    std::optional<double> fill_price;
    std::string text;  // the result in printed form
};

// Whether an execution closed something: the adapter's success and a real fill (an order
// accepted but not filled has closed nothing).
bool execution_filled(const model::TradeExecution& execution);

class OrphanCloseRoute {
public:
    explicit OrphanCloseRoute(model::BrokerAdapter& broker);

    CloseOutcome send(const OrphanPosition& orphan, double quantity, const std::string& broker_ref);
    // Whether the broker of the orphan can be asked for an order by its reference.
    bool can_find(const OrphanPosition& orphan);
    // The fate of an earlier close by its reference; no value when the broker cannot be asked now.
    std::optional<model::BrokerOrderFate> find(const OrphanPosition& orphan, const std::string& broker_ref);

private:
    // The adapter that holds the orphan, kept alive by the shared pointer in multi-broker mode.
    std::shared_ptr<model::BrokerAdapter> target(const OrphanPosition& orphan, bool log_route);

    model::BrokerAdapter& broker_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::safety
