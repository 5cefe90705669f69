#pragma once
// What the simulators received during a session, read back through their control APIs and put
// together per signal: the reports, marks and notices the client sent the server (from the
// server's request log, so faulted calls count too), the orders the broker received (TWS or the
// MetaTrader 5 terminal; each one belongs to the signal its broker-side reference names, else to
// the signal whose next execution report follows it), and the final state of both sides.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/json_http.h"
#include "session/scenario.h"

namespace tandrel::tools {

struct BrokerOrder {
    long long seq = 0;
    int connection = 0;
    int client_id = 0;
    long long order_id = 0;
    std::string symbol, action, type, outcome, status;
    double quantity = 0;     // totalQuantity (0 with a cash quantity)
    double cash_qty = 0;
    std::optional<double> limit_price;
    double filled = 0;
    double avg_fill_price = 0;
    long long time_ms = 0;   // when the broker received it
    bool mt5 = false;        // a MetaTrader 5 trade request (no connection or client id)
    long long position = 0;  // MT5: the ticket a deal closes (0: it opens one)
    std::string reference;   // the broker-side reference: TWS orderRef, MT5 comment ("tdl-<signal>-<attempt>")
};

struct ServerCall {
    long long request_index = 0;
    long long time_ms = 0;
    std::string endpoint;
    Json body;                 // parsed request body (null when not JSON)
    std::optional<int> status; // none when the answer was dropped
    bool faulted = false;
};

struct NoticeSeen {
    ServerCall call;
    std::string type;
    std::string message;
    std::string relay;  // "sent", "skipped", "suppressed"; empty when the server refused it
};

struct SignalTrace {
    long long id = 0;
    std::vector<ServerCall> reports;
    std::vector<ServerCall> marks;
    std::vector<NoticeSeen> notices;
    std::vector<BrokerOrder> orders;
    // The last report that the server accepted (status 2xx), else the last one sent.
    const ServerCall* last_report() const;
};

struct Holding {
    std::string symbol;
    double quantity = 0;
    double price = 0;  // broker: average cost; server: entry price
    std::string ticker;  // the master's ticker when the broker's symbol differs (MT5's "AAPL.NAS")
};

// The broker's side of a session: every order it received, in order, and its final account.
struct BrokerReadback {
    std::string venue = "TWS";          // how the summary names the broker
    std::string account;
    std::vector<BrokerOrder> orders;
    std::vector<Holding> positions;     // non-zero holdings, one per symbol and direction
    double net_liquidation = 0;         // MT5: equity
    double cash = 0;                    // MT5: balance
    std::string net_liquidation_name = "net liquidation";
    std::string cash_name = "cash";
    Json connections = Json::array();   // TWS: the API connections it saw
};

struct SessionReadback {
    std::map<long long, SignalTrace> signals;
    std::vector<BrokerOrder> orders;              // every order the broker received, in order
    std::vector<BrokerOrder> unattributed_orders;  // no report follows them
    std::vector<NoticeSeen> notices;
    std::vector<NoticeSeen> unattributed_notices;
    std::vector<ServerCall> calls;                // every client call, in order
    std::vector<Holding> broker_positions;        // non-zero holdings of the first account
    std::vector<Holding> server_positions;        // open trades the server holds for the client
    std::vector<Holding> heartbeat_positions;     // the live positions of the client's last heartbeat
    bool heartbeat_seen = false;
    std::string account;
    std::string venue = "TWS";
    double broker_net_liquidation = 0;
    double broker_cash = 0;
    std::string net_liquidation_name = "net liquidation";
    std::string cash_name = "cash";
    std::optional<double> server_balance;         // last /api/update_balance current_balance
    Json violations = Json::array();              // the server's protocol complaints
    Json tws_connections = Json::array();

    std::vector<const ServerCall*> calls_to(const std::string& endpoint) const;
    std::optional<double> broker_quantity(const std::string& symbol) const;
    std::optional<double> server_quantity(const std::string& symbol) const;
    std::vector<BrokerOrder> orders_for(const std::string& symbol) const;
};

long long iso_to_ms(const std::string& iso);

// Every call the client made to the server, in arrival order (the server's request log).
std::vector<ServerCall> read_server_calls(const JsonHttp& server, long long since = 0);

// Every order TWS received, in order, with the moment it arrived.
std::vector<BrokerOrder> read_tws_orders(const JsonHttp& tws);

// The TWS simulator's orders and its first account.
BrokerReadback read_tws_side(const JsonHttp& tws);

// master_token: the client's token, for the server's view of its positions and balance.
SessionReadback read_back(const JsonHttp& server, const BrokerReadback& broker, const std::string& master_token);
SessionReadback read_back(const JsonHttp& server, const JsonHttp& tws, const std::string& master_token);

// Every way the session differs from what the scenario expects; empty when it went as planned.
std::vector<std::string> check_session(const Scenario& scenario, const SessionReadback& session);

// The readable summary: per signal what the master sent, the order the broker received, the client's
// report and the notice the server relays; then both sides' positions and balances.
std::string render_summary(const Scenario& scenario, const SessionReadback& session);

}  // namespace tandrel::tools
