#pragma once
// The Telegram relay the real server would perform: every notice it decides on is logged with
// its outcome, and the ones it would deliver are also kept as relayed messages.
#include <string>

#include "server/call.h"

namespace tandrel::sim {

// Delivers `message` to the client's linked chat: "sent", or "skipped" when the client has no
// chat. `details` are extra keys stored with the notice (suppression values, bearer, ...).
std::string relay_to_telegram(Call& call, Client& client, const std::string& notification_type,
                              const std::string& message, Json details = Json::object());

// Logs a notice that was not delivered because one of its kind went out recently.
void log_suppressed_notice(Call& call, Client& client, const std::string& notification_type,
                           const std::string& message, Json details);

constexpr const char* kNoTelegramReason = "sin Telegram";

}  // namespace tandrel::sim
