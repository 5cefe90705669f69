#pragma once
// The application object as the parts of the server session see it.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/broker_adapter.h"

namespace tandrel::app {

// What the session reads from and writes to the application object. The fields are set on the
// main thread before any background thread starts and only read afterwards; running() and
// broker() are read from the heartbeat and market-close threads.
class SessionView {
public:
    virtual ~SessionView() = default;

    virtual std::string master_token() const = 0;
    virtual std::string server_url() const = 0;
    // The configured broker name ("ibkr", "mt5", "multi"), empty when none is configured.
    virtual std::string broker_name() const = 0;
    // The broker account id held by the application object, empty while unknown.
    virtual std::string broker_account_id() const = 0;
    virtual bool is_paper_trading() const = 0;
    virtual bool is_running() const = 0;
    // The process's one adapter, or null.
    virtual model::BrokerAdapter* broker() const = 0;
    // The configuration's telegram_chat_id as text, when the user has set one.
    virtual std::optional<std::string> telegram_chat_id() const = 0;

    // The connection token of the last registration that brought one (or the master token).
    virtual void set_connection_token(const std::string& token) = 0;
    // Credential store write ("connection_token_" + broker name).
    virtual bool save_credential(const std::string& key, const std::string& value) = 0;
    // broker_connections[broker] = entry in the configuration, then save_config.
    virtual void record_broker_connection(const std::string& broker,
                                          const nlohmann::ordered_json& entry) = 0;
    // Delivers a pending disclaimer acceptance (after every successful full registration).
    virtual void sync_pending_disclaimer() = 0;
};

}  // namespace tandrel::app
