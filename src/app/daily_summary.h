#pragma once
// The daily summary the signal server sends to the user's chat, asked for by the market-close
// monitor after the close.
#include "app/session_context.h"

namespace tandrel::app {

class DailySummary {
public:
    explicit DailySummary(const SessionContext& context);

    // Asks for the summary and logs (and prints, when sent) what the server did with it.
    void on_market_closed();

private:
    const SessionContext& context_;
};

}  // namespace tandrel::app
