#pragma once
// The trading session's start and end as the signal server records them, each with the
// adapter's balance; the end's answer carries the P&L the server verified.
#include <string>

#include "app/session_context.h"

namespace tandrel::app {

class SessionEvents {
public:
    explicit SessionEvents(const SessionContext& context);

    void notify_session_start();
    void notify_session_end();
    // The market-close monitor saw a new market date: session start with the current balance;
    // failures are ignored.
    void on_new_trading_day(const std::string& date);

private:
    server::SessionEvent event() const;

    const SessionContext& context_;
};

}  // namespace tandrel::app
