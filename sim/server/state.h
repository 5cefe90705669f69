#pragma once
// Everything the simulated signal server knows. One mutex (in SimServer) guards all of it.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/event_log.h"
#include "server/faults.h"
#include "server/file_delivery.h"
#include "server/json_util.h"
#include "server/sim_clock.h"

namespace tandrel::sim {

struct Settings {
    bool auto_create_clients = true;      // /api/register_client accepts unknown master tokens
    bool issue_connection_tokens = true;  // full registrations get a broker connection token
    bool link_new_clients = false;        // clients created by registration are linked to Telegram
    bool compression = true;              // JSON answers compressed as the request's Accept-Encoding asks
    std::size_t log_limit = 100000;       // entries kept per log
};

// A broker connection token: issued to one client for one broker account.
struct ConnectionToken {
    std::string token;
    std::string master_token;
    std::string broker_type;
    std::string broker_account_id;
    std::string account_mode;
    bool revoked = false;  // the account moved to another client
};

// A broker account registered by a second client waits for its owner's consent.
struct Authorization {
    std::string code;
    std::string account_key;  // "IBKR:DU1234567"
    std::string owner_token;
    std::string requester_token;
    bool approved = false;
};

struct Client {
    int id = 0;
    std::string master_token;
    std::optional<std::string> telegram_chat_id;  // linked when set
    Json registration = nullptr;                  // body of the last registration
    int registrations = 0;
    bool trading_paused = false;
    std::optional<double> session_start_balance;
    bool session_open = false;
    Json balance = nullptr;  // body of the last /api/update_balance
    std::string balance_date;
    std::optional<Json> recovery_override;         // object: session_start_balance, active_buy_signals
    std::optional<Json> slave_positions_override;  // array of entries
    std::map<std::string, WallTime> last_sent_notice;  // per notification_type
    std::string daily_summary_sent_date;
    long long risk_events_total = 0;
    std::map<std::string, long long> risk_events_by_date;
    Json last_heartbeat = nullptr;

    bool linked() const { return telegram_chat_id.has_value(); }
};

// A signal waiting on the server. `target` is the token it was queued for: a master token
// reaches every token of that client, a connection token only itself.
struct Signal {
    long long seq = 0;
    std::string target;
    Json body;
    WallTime release_at;
    bool legacy = false;  // offered by /api/get_latest_signal instead of the pending list

    std::optional<long long> id() const;
};

// One open or closed trade of a client as the server keeps it.
struct Trade {
    long long trade_id = 0;
    std::string master_token;
    std::string broker;       // "IBKR", "MT5", ...
    std::string account_key;  // empty when it came without one
    std::string symbol;
    double quantity = 0;  // signed: negative for a short
    double entry_price = 0;
    double current_price = 0;
    double unrealized_pnl = 0;
    bool is_orphan = false;
    std::string origin;  // "sync", "orphan", "transfer", "scenario"
    std::string opened_at;
    bool open = true;
    std::string closed_at;
    std::string close_reason;
    double close_price = 0;
    double realized_pnl = 0;
    std::optional<long long> transfer_signal_id;

    std::string direction() const { return quantity < 0 ? "SHORT" : "LONG"; }
    Json to_json() const;
};

struct TokenRef {
    Client* client = nullptr;
    const ConnectionToken* connection = nullptr;  // null for the master token
    std::string token;
};

class State {
public:
    explicit State(std::uint64_t seed);

    Settings settings;
    std::map<std::string, Client> clients;  // by master token
    std::map<std::string, ConnectionToken> connection_tokens;
    std::map<std::string, std::string> account_owner;  // account key -> master token
    std::vector<Authorization> authorizations;
    std::vector<Signal> signals;
    std::map<std::string, std::set<long long>> marks;  // polling token -> marked signal ids
    std::vector<Trade> trades;
    Json update_answer = nullptr;  // null: "no update"
    std::map<std::string, std::string> files;
    std::map<std::string, FileDelivery> file_delivery;  // how each file is sent (file_delivery.h)
    std::vector<Fault> faults;

    EventLog requests, violations, notices, telegram;
    std::map<std::string, EventLog> records;  // accepted calls by kind

    Client* find_client(const std::string& master_token);
    Client& add_client(const std::string& master_token, bool* created = nullptr);
    // A master token or a live connection token.
    std::optional<TokenRef> resolve(const std::string& token);
    // All tokens that reach a client: its master token and its live connection tokens.
    std::vector<std::string> tokens_of(const std::string& master_token) const;

    ConnectionToken& issue_connection_token(const std::string& master, const std::string& broker_type,
                                            const std::string& account_id, const std::string& account_mode,
                                            const std::string& fixed_token = "");
    std::string new_authorization_code();

    Signal& add_signal(const std::string& target, Json body, WallTime release_at, bool legacy);
    // Released signals that reach `token`, not marked by it, in queue order.
    std::vector<const Signal*> offered(const TokenRef& who, WallTime now, bool legacy) const;

    Trade& add_trade(Trade t);
    Trade* find_trade(long long trade_id);

    Fault& add_fault(Fault f);

    long long record(const std::string& kind, Json entry);
    EventLog& log_of(const std::string& kind);
    void apply_log_limit();

    std::uint64_t seed() const { return seed_; }

private:
    std::uint64_t seed_;
    std::mt19937_64 rng_;
    int next_client_id_ = 1;
    long long next_signal_seq_ = 1;
    long long next_trade_id_ = 1;
    long long next_fault_id_ = 1;
};

std::string account_key_of(const std::string& broker_type, const std::string& account_id);

}  // namespace tandrel::sim
