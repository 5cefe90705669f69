#pragma once
// The sink that applies what decode_frame() hands over to a session state, frame-bound records
// while their frame lives.
#include "tws/messages.h"
#include "tws/session_state.h"

namespace tandrel::tws {

class ApplyToSession final : public msg::FrameSink {
public:
    explicit ApplyToSession(SessionState& state) : state_(state) {}

    void message(msg::Message&& m) override { state_.apply(std::move(m)); }
    void tick(const msg::TickPrice& tick) override { state_.apply(tick); }
    void tick(const msg::TickSize& tick) override { state_.apply(tick); }
    void tick(const msg::TickGeneric& tick) override { state_.apply(tick); }
    void account_line(const msg::AccountLineView& line) override { state_.apply(line); }
    void order_status(const msg::OrderStatusView& status) override { state_.apply(status); }
    void execution(const msg::ExecutionView& execution) override { state_.apply(execution); }
    void commission_report(const msg::CommissionReportView& report) override { state_.apply(report); }
    void tick_string(const msg::TickStringView& tick) override { state_.apply(tick); }

private:
    SessionState& state_;
};

}  // namespace tandrel::tws
