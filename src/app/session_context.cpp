#include "app/session_context.h"

#include <cmath>

namespace tandrel::app {

double SessionContext::current_balance() const {
    model::BrokerAdapter* broker = host.broker();
    if (!broker) return 0.0;
    const auto info = broker->get_account_info();
    return info && std::isfinite(info->balance) ? info->balance : 0.0;
}

std::string no_answer_text(const server::Reply& reply) {
    return reply.error_message.empty() ? std::string("no answer from server") : reply.error_message;
}

std::string clip(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(0, n) + "...";
}

}  // namespace tandrel::app
