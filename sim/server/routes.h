#pragma once
// The client-facing endpoints: path, method, how the sender proves who it is, and the handler.
#include <string>
#include <vector>

#include "server/call.h"

namespace tandrel::sim {

enum class BearerRule {
    required,  // Authorization: Bearer <master token>, equal to the body's token
    optional,  // checked like `required` when the header is sent
    none,      // the header is not looked at
};

enum class TokenFrom {
    body,      // key "token" of the JSON body
    path,      // last path segment (routes ending in <token>)
    query,     // query parameter "token"
    bearer,    // the bearer header alone (GET /api/get_latest_signal)
    handler,   // the handler resolves it itself
};

enum class TokenKinds {
    master,            // only a master token
    any,               // master or connection token
    master_preferred,  // a connection token is accepted with a warning
};

using Handler = Reply (*)(Call&);

struct Route {
    std::string method;
    std::string path;  // for token routes, the part before "/<token>"
    bool token_segment = false;
    BearerRule bearer = BearerRule::none;
    TokenFrom token_from = TokenFrom::body;
    TokenKinds kinds = TokenKinds::any;
    Handler handler = nullptr;
    bool creates_client = false;  // an unknown master token makes a new client (registration)
};

const std::vector<Route>& routes();

// Finds the route of a path (any method); sets path_token for token routes.
const Route* find_route(const std::string& path, std::string& path_token);

// Bearer check and token resolution; fills call.who. An answer when the sender is refused.
std::optional<Reply> authenticate(Call& call, const Route& route);

// Handlers, by endpoint group.
Reply handle_register_client(Call&);
Reply handle_verify_token_exists(Call&);
Reply handle_heartbeat(Call&);
Reply handle_session_start(Call&);
Reply handle_session_end(Call&);
Reply handle_risk_event(Call&);
Reply handle_daily_summary(Call&);
Reply handle_disclaimer_acceptance(Call&);
Reply handle_check_updates(Call&);
Reply handle_file_download(Call&);

Reply handle_get_pending_signals(Call&);
Reply handle_mark_signal_processed(Call&);
Reply handle_signal_recovery_data(Call&);
Reply handle_get_latest_signal(Call&);
Reply handle_report_trade(Call&);
Reply handle_report_failed_trade(Call&);

Reply handle_report_execution(Call&);
Reply handle_notify_client(Call&);
Reply handle_update_balance(Call&);
Reply handle_rs_event(Call&);

Reply handle_sync_positions(Call&);
Reply handle_get_slave_positions(Call&);
Reply handle_orphan_detected(Call&);
Reply handle_orphan_transfer(Call&);
Reply handle_orphan_partial_close(Call&);
Reply handle_orphan_closed(Call&);

}  // namespace tandrel::sim
