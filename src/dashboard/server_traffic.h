#pragma once
// What the client's own traffic with the signal server says, for the dashboard: an HttpClient
// that forwards every call unchanged to the real one and notes a few facts of the calls that
// tell what the client is doing (polls and heartbeats and their failures, balance updates, the
// positions it sends and the server's view of them, execution reports, notices, orphans).
//
// Nothing of a URL or a body is kept whole: only the named fields below, so no token, key or
// credential reaches the dashboard through it. Noting a call costs a few field reads on the
// caller's thread; nothing here calls out or waits.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/http_client.h"

namespace tandrel::dashboard {

// How calls of one kind have gone.
struct CallHealth {
    std::optional<platform::WallTime> last_call;
    std::optional<platform::WallTime> last_success;
    bool last_ok = false;
    int consecutive_failures = 0;
    long long failures = 0;
    long long calls = 0;
    std::string last_failure;  // the error kind or the HTTP status, never the answer's text
};

struct EquityPoint {
    platform::WallTime time;
    double value = 0.0;
};

struct ReportFact {
    platform::WallTime time;
    bool success = false;
    bool delivered = false;  // the server answered 2xx
    std::string failure_reason;
};

struct NoticeFact {
    platform::WallTime time;
    std::string type;
    std::string message;
    bool delivered = false;
    std::optional<long long> signal_id;  // the signal whose report came just before on that thread, when it names its symbol
};

struct OrphanFact {
    std::string symbol;
    std::string broker;
    std::string direction;
    double quantity = 0.0;
    double entry_price = 0.0;
    int steps_taken = 0;         // partial closes reported so far
    std::string last_close_reason;
    platform::WallTime detected_at;
};

class ServerTraffic final : public platform::HttpClient {
public:
    static constexpr std::size_t kMaxEquityPoints = 2000;
    static constexpr std::size_t kMaxNotices = 50;
    static constexpr std::size_t kMaxReports = 500;

    // Told of every token the client sends or is given (the "token" of a body, the tokens of the
    // registration's answer), before the call returns, so that the log sink can mask them.
    using SecretSeen = std::function<void(const std::string& secret)>;

    explicit ServerTraffic(platform::HttpClient& inner, SecretSeen secret_seen = {})
        : inner_(inner), secret_seen_(std::move(secret_seen)) {}

    // Called after each noted call, outside the lock (the dashboard's feeder then collects at once
    // instead of at its next tick). Set before the client starts calling.
    void set_on_noted(std::function<void()> on_noted) { on_noted_ = std::move(on_noted); }

    platform::HttpResponse get(const std::string& url, const platform::HttpRequest& request) override;
    platform::HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                                     const platform::HttpRequest& request) override;
    std::uint64_t connections_opened() const override { return inner_.connections_opened(); }

    struct Facts {
        CallHealth polls;       // GET /api/get_pending_signals
        CallHealth heartbeats;  // POST /api/heartbeat
        CallHealth all_calls;
        std::optional<platform::WallTime> balance_time;
        std::optional<double> balance;
        nlohmann::json brokers_info;  // per-broker balances as the last update sent them (numbers only)
        std::optional<double> daily_realized_pnl;
        nlohmann::json daily_realized_pnl_by_broker = nlohmann::json::object();
        std::vector<EquityPoint> equity;
        // The client's positions as the last heartbeat or position sync sent them: {symbol,
        // quantity, entry_price, current_price, unrealized_pnl, broker}.
        std::optional<platform::WallTime> positions_time;
        nlohmann::json positions = nlohmann::json::array();
        // The server's view: the last get_slave_positions answer and the last sync's counts.
        std::optional<platform::WallTime> server_view_time;
        nlohmann::json server_positions = nlohmann::json::array();
        std::optional<platform::WallTime> sync_time;
        nlohmann::json sync_counts;  // {created, updated, closed} or null
        std::map<long long, ReportFact> reports;
        std::deque<NoticeFact> notices;
        std::map<std::string, OrphanFact> orphans;
        std::uint64_t revision = 0;  // grows with every noted call
    };
    Facts facts() const;
    std::uint64_t revision() const;

private:
    void note(const std::string& path, const nlohmann::json* body, const platform::HttpResponse& response);
    void note_balance(const nlohmann::json& body, platform::WallTime now);
    void note_positions(const nlohmann::json& body, platform::WallTime now);
    void note_report(const nlohmann::json& body, bool delivered, platform::WallTime now);
    void note_notice(const nlohmann::json& body, bool delivered, platform::WallTime now);
    void note_orphan(const std::string& path, const nlohmann::json& body, platform::WallTime now);
    void note_server_view(const platform::HttpResponse& response, platform::WallTime now);

    void note_secrets(const std::string& path, const nlohmann::json* body, const platform::HttpResponse& response);

    platform::HttpClient& inner_;
    SecretSeen secret_seen_;
    std::function<void()> on_noted_;
    mutable std::mutex mutex_;
    Facts facts_;
    // The last report each thread sent (signal id, symbol), until a notice takes it.
    std::map<std::thread::id, std::pair<long long, std::string>> last_report_by_thread_;
};

// "/api/..." of a URL without its query, or empty.
std::string api_path_of(const std::string& url);

}  // namespace tandrel::dashboard
