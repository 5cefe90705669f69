#pragma once
// The close window as the copy engine's opening guard: openings are refused from the first
// liquidation wave to the close, on the same schedule the market-close manager liquidates by.
#include <memory>

#include "model/opening_window.h"
#include "safety/trading_schedule.h"

namespace tandrel::safety {

class CloseWindowOpenings final : public model::OpeningWindow {
public:
    // Null: the market-close manager's own schedule (every weekday, early closes from the
    // exchange calendar).
    explicit CloseWindowOpenings(std::shared_ptr<const TradingSchedule> schedule = nullptr);

    bool openings_blocked() const override;  // at the injectable clock's time

private:
    std::shared_ptr<const TradingSchedule> schedule_;
};

}  // namespace tandrel::safety
