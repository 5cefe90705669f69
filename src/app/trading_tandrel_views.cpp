#include "app/trading_tandrel_views.h"

#include "app/fractional_notices.h"
#include "platform/log.h"

namespace tandrel::app {

void TradingTandrelShellView::set_broker_account_id(const std::string& id) {
    if (id.empty()) {
        app_.broker_account_id.reset();
    } else {
        app_.broker_account_id = id;
    }
}

void TradingTandrelShellView::check_fractional_mode_notices() {
    if (!app_.broker) return;
    FractionalNotices(app_.services().dialogs).check(app_.broker_name, *app_.broker);
}

std::optional<std::string> TradingTandrelShellView::telegram_chat_id() const {
    const auto it = app_.config.find("telegram_chat_id");
    if (it == app_.config.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) {
        const std::string id = it->get<std::string>();
        if (id.empty()) return std::nullopt;
        return id;
    }
    if (it->is_number_integer()) return it->dump();
    if (it->is_number_float()) {
        // A chat id written as 123.0 by hand still means 123.
        const double v = it->get<double>();
        if (v == static_cast<double>(static_cast<long long>(v))) {
            return std::to_string(static_cast<long long>(v));
        }
        return it->dump();
    }
    return std::nullopt;
}

void TradingTandrelShellView::forward_risk_events(RiskEventSink sink) {
    if (!sink) {
        app_.risk_protection->set_event_callback(nullptr);
        return;
    }
    app_.risk_protection->set_event_callback(
        [sink = std::move(sink)](const std::string& event_type, const nlohmann::ordered_json& details) {
            sink(event_type, details);
        });
}

bool TradingTandrelShellView::save_credential(const std::string& key, const std::string& value) {
    return app_.credentials().save_credential(key, value);
}

void TradingTandrelShellView::record_broker_connection(const std::string& broker,
                                                  const nlohmann::ordered_json& entry) {
    auto& connections = app_.config["broker_connections"];
    if (!connections.is_object()) connections = nlohmann::ordered_json::object();
    connections[broker] = entry;
    app_.save_config();
}

RegistrationCalls server_session_registration_calls() {
    RegistrationCalls calls;
    calls.initial_registration = [](TradingTandrel& app) {
        TradingTandrelSessionView host(app);
        ServerSession session(host, app.http(), app.console());
        return session.initial_registration();
    };
    calls.auto_register_with_server = [](TradingTandrel& app) {
        TradingTandrelSessionView host(app);
        ServerSession session(host, app.http(), app.console());
        return session.auto_register_with_server();
    };
    calls.check_if_registered = [](TradingTandrel& app) {
        TradingTandrelSessionView host(app);
        ServerSession session(host, app.http(), app.console());
        return session.check_if_registered();
    };
    return calls;
}

}  // namespace tandrel::app
