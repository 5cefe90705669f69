#include "server/telegram.h"

namespace tandrel::sim {

namespace {
Json notice_entry(Call& call, Client& client, const std::string& type, const std::string& message,
                  const std::string& status, const Json& details) {
    Json n = Json::object();
    n["request_index"] = call.request_index;
    n["time"] = call.now_iso();
    n["master_token"] = client.master_token;
    n["token"] = call.who.token;
    n["chat_id"] = client.telegram_chat_id ? Json(*client.telegram_chat_id) : Json(nullptr);
    n["notification_type"] = type;
    n["message"] = message;
    n["status"] = status;
    if (details.is_object()) {
        for (auto it = details.begin(); it != details.end(); ++it) n[it.key()] = it.value();
    }
    return n;
}
}  // namespace

std::string relay_to_telegram(Call& call, Client& client, const std::string& notification_type,
                              const std::string& message, Json details) {
    const std::string status = client.linked() ? "sent" : "skipped";
    Json n = notice_entry(call, client, notification_type, message, status, details);
    if (status == "skipped") n["reason"] = kNoTelegramReason;
    call.state.notices.append(n);
    if (status == "sent") {
        client.last_sent_notice[notification_type] = call.now();
        Json m = Json::object();
        m["time"] = n["time"];
        m["chat_id"] = n["chat_id"];
        m["master_token"] = client.master_token;
        m["notification_type"] = notification_type;
        m["text"] = message;
        call.state.telegram.append(std::move(m));
    }
    return status;
}

void log_suppressed_notice(Call& call, Client& client, const std::string& notification_type,
                           const std::string& message, Json details) {
    call.state.notices.append(notice_entry(call, client, notification_type, message, "suppressed", details));
}

}  // namespace tandrel::sim
