#pragma once
// Registration with the signal server in its three forms (the full one after the broker
// connection, the automatic one after a token check that did not find the token, the wizard's
// initial one) and the token check. A full registration stores the connection token it brings
// and delivers a pending terms acceptance.
#include <string>

#include "app/session_context.h"
#include "server/session_requests.h"

namespace tandrel::app {

// Result of the wizard's initial registration, which decides the wizard's console line.
enum class InitialRegistration { registered, refused, no_connection };

// Account mode of the full registration: "paper" by default; an id starting with "DU" (upper
// case compared) is "paper", otherwise one starting with "U" is "real", otherwise one
// containing "demo" (any case) is "paper".
std::string account_mode_for(const std::string& broker_account_id);

// The account mode a full registration sends: the adapter's trading mode ("paper" for PAPER,
// "real" for LIVE), the one the banner, the heartbeat and the syncs show; the account-id rule
// above only when there is no adapter.
std::string registration_account_mode(const model::BrokerAdapter* broker, const std::string& broker_account_id);

class ServerRegistration {
public:
    explicit ServerRegistration(const SessionContext& context);

    // Full registration; true when the server registered the client (any 2xx but 202).
    bool register_with_server();
    // Token check, then the automatic registration when the server does not know the token.
    bool auto_register_with_server();
    // True only when the token is registered and linked to a Telegram chat.
    bool check_if_registered();
    // The wizard's initial registration.
    InitialRegistration initial_registration();

    server::FullRegistration full_registration() const;
    server::AutomaticRegistration automatic_registration() const;
    server::InitialRegistration initial_registration_request() const;

private:
    server::TokenCheck token_check() const;
    void print_authorization_block(const std::string& account_id, const std::string& code) const;

    const SessionContext& context_;
};

// A 2xx registration answer other than the 202 of "authorization required".
bool registration_accepted(const server::Reply& reply);

}  // namespace tandrel::app
