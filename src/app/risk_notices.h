#pragma once
// Risk events: the report to the signal server, and for the circuit breaker and the daily
// drawdown limit the notice the server relays to the user's chat.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/session_context.h"

namespace tandrel::app {

// The circuit breaker's pause, quoted in its client notice.
inline constexpr int kCircuitBreakerPauseMinutes = 30;

class RiskNotices {
public:
    explicit RiskNotices(const SessionContext& context);

    void notify_risk_event(const std::string& event_type, const nlohmann::ordered_json& details,
                           std::optional<long long> signal_id = std::nullopt);
    void notify_risk_protection_to_client(const std::string& event_type, const nlohmann::ordered_json& details);
    // The client notice text of a risk event; empty for MAX_EXPOSURE and unknown types.
    static std::string risk_notice_text(const std::string& event_type, const nlohmann::ordered_json& details);

private:
    const SessionContext& context_;
};

}  // namespace tandrel::app
