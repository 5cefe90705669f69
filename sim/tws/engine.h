#pragma once
// The simulated TWS behind the sockets: every API connection's requests are answered here,
// against one market, one set of accounts and one order book. Runs on one thread (the
// simulator's event loop); nothing in it locks.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account.h"
#include "config.h"
#include "market.h"
#include "orders.h"
#include "random.h"
#include "sim_clock.h"
#include "trading_calendar.h"
#include "pacing.h"
#include "tws/wire.h"

namespace tandrel::sim::tws {

// One API connection as the engine sees it.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    virtual std::uint64_t id() const = 0;
    virtual int client_id() const = 0;
    virtual int server_version() const = 0;
    virtual void send(const wire::FieldWriter& message) = 0;
    // Closes the connection after what was sent so far.
    virtual void close() = 0;
};

struct ReceivedOrder {
    std::uint64_t seq = 0;
    std::uint64_t connection = 0;
    int client_id = 0;
    int server_version = 0;
    long long time_unix = 0;
    OrderTicket ticket;
    std::string outcome;
};

struct MarketFaults {
    bool no_ticks = false;                 // no symbol ticks
    std::set<std::string> silent_symbols;  // these never tick
    std::set<std::string> history_no_data; // historical requests answer "no data"
};

class Engine final : public OrderEvents, public OrderSession {
public:
    using Scheduler = std::function<void(std::chrono::milliseconds)>;
    // Runs a task on the event-loop thread after a delay (the account update batches).
    using Timer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // schedule: wake on_fill_timer after the delay; schedule_session: wake on_session_timer
    // after the delay (one pending wake, a new one replaces it); timer: run a task after a delay.
    Engine(SimConfig cfg, Scheduler schedule, Scheduler schedule_session = {}, Timer timer = {});

    // A connection that sent startApi. False (after error 326 went out) when its client id is
    // in use; the caller closes it then.
    bool attach(ClientLink& link);
    void detach(ClientLink& link);
    // One request of an attached connection.
    void handle(ClientLink& link, std::string_view payload);

    // One step of the price path, with everything that follows from it.
    void market_step(int steps);
    void on_fill_timer() { orders_.on_timer(); }

    // --- the simulator's clock and the trading calendar
    long long now_unix() const { return clock_.unix_now(); }
    SimClock& clock() { return clock_; }
    // What happened between the last look and now (opens, closes), then the next wake-up.
    // Called at start, by the session timer and after every move of the clock.
    void sync_session();
    void on_session_timer() { sync_session(); }
    nlohmann::ordered_json clock_json() const;
    RealismConfig& realism() { return cfg_.realism; }
    // --- OrderSession
    SessionPhase phase() const override;
    SysSeconds time() const override;

    // --- control API
    bool set_price(const std::string& symbol, std::optional<double> last, std::optional<double> bid,
                   std::optional<double> ask, std::optional<double> close);
    bool set_position(const std::string& account, const std::string& symbol, double quantity, double avg_cost,
                      std::string& error);
    bool set_account(const std::string& account, std::optional<double> cash,
                     const std::map<std::string, std::string>& values, bool clear_values, std::string& error);
    void add_symbol(const SymbolConfig& s);
    // TWS's own link to IB's servers (engine_link.cpp): while it is down every connection has
    // had error 1100, no market data flows, new order requests are held in TWS (not
    // transmitted) and working orders fill at the exchange unreported; back up it sends 1102,
    // or 1101 and forgets every subscription, then the reports and the held requests.
    void ib_link_lost();
    void ib_link_restored(bool data_lost);
    bool ib_link_up() const { return ib_link_up_; }
    // Error 1300 to every connection, which the caller then closes.
    void announce_port_reset(int new_port);
    // Behaviour settings changed through the control API.
    std::vector<std::string> apply_settings(const nlohmann::json& doc);
    // Sends the account updates held back by the batching interval now.
    void flush_account_updates();
    OrderFaults& order_faults() { return orders_.faults(); }
    MarketFaults& market_faults() { return market_faults_; }
    OrderBook& order_book() { return orders_; }
    Market& market() { return market_; }
    const SimConfig& config() const { return cfg_; }
    std::vector<int> client_ids() const;
    int& duplicate_orders_armed() { return duplicate_orders_armed_; }  // duplicate_order_fault.h

    nlohmann::ordered_json orders_json(std::optional<int> client_id) const;
    nlohmann::ordered_json executions_json() const;
    nlohmann::ordered_json accounts_json() const;
    nlohmann::ordered_json market_json() const;

    // --- OrderEvents
    void order_changed(const SimOrder& order) override;
    void order_error(int client_id, std::uint64_t connection, int order_id, int code,
                     const std::string& text) override;
    void order_filled(const SimOrder& order, const Execution& exec) override;

private:
    struct MktSub {
        std::uint64_t link = 0;
        int req_id = 0;
        std::string symbol;
        bool delayed = false;
        int wanted = 1;       // the market data type asked for
        bool frozen = false;  // frozen data outside regular hours: no ticks until the open
    };

    void dispatch(ClientLink& link, std::string_view payload);

    // Per domain (engine_orders.cpp, engine_account.cpp, engine_market.cpp).
    void on_place_order(ClientLink& link, std::string_view payload);
    void on_cancel_order(ClientLink& link, std::string_view payload);
    void on_open_orders(ClientLink& link, bool all_clients);
    void on_executions(ClientLink& link, std::string_view payload);
    void on_req_ids(ClientLink& link);
    void duplicate_if_armed(ClientLink& link, const ReceivedOrder& original);
    void on_positions(ClientLink& link, bool subscribe);
    void on_account_updates(ClientLink& link, std::string_view payload);
    void on_account_summary(ClientLink& link, std::string_view payload);
    void on_managed_accounts(ClientLink& link);
    void on_mkt_data(ClientLink& link, std::string_view payload);
    void on_cancel_mkt_data(ClientLink& link, std::string_view payload);
    void on_market_data_type(ClientLink& link, std::string_view payload);
    void on_contract_details(ClientLink& link, std::string_view payload);
    void on_historical_data(ClientLink& link, std::string_view payload);
    void on_current_time(ClientLink& link);
    void on_completed_orders(ClientLink& link, std::string_view payload);
    // False when the message broke the rate limit badly enough to end the connection.
    bool pace_message(ClientLink& link);
    bool history_paced(ClientLink& link, int req_id, const HistoryRequestKey& key);
    void send_account_update(const std::string& account_id, const std::string& symbol, bool with_values = true);
    void schedule_account_flush();

    void send_ticks(ClientLink& link, const MktSub& sub, const Instrument& ins, bool full);
    void account_changed(const std::string& account, const std::string& symbol);
    void send_account_values(ClientLink& link, const Account& account);
    void send_portfolio_line(ClientLink& link, const Account& account, const Holding& h);
    void send_summary(ClientLink& link, int req_id, const std::string& tags, bool with_end);
    void send_open_order(ClientLink& link, const SimOrder& o);
    void after_prices(const std::vector<std::string>& symbols);
    ClientLink* link_by_id(std::uint64_t id) const;
    ClientLink* link_for_order(int client_id, std::uint64_t connection) const;
    const Instrument* find_stock(const ContractFields& c);
    Account* account_for_updates(const std::string& code);
    bool ticks_for(const Instrument& ins) const;
    void send_order_status(ClientLink& link, const SimOrder& order);
    void on_boundary(const SessionBoundary& b);
    void update_frozen_feeds();

    SimConfig cfg_;
    SimClock clock_;
    Scheduler schedule_session_;
    SysSeconds session_checked_{};
    std::optional<SysSeconds> replay_time_;  // while the events of a clock move are played
    Rng status_rng_;
    Market market_;
    std::map<std::string, Account> accounts_;
    OrderBook orders_;
    MarketFaults market_faults_;
    std::map<std::uint64_t, ClientLink*> links_;
    std::map<std::uint64_t, int> md_type_;                      // per link
    std::vector<MktSub> mkt_subs_;
    std::set<std::uint64_t> position_subs_;
    std::map<std::uint64_t, std::string> account_subs_;          // link -> account
    std::map<std::pair<std::uint64_t, int>, std::string> summary_subs_;  // (link, req) -> tags
    std::deque<ReceivedOrder> received_;
    std::uint64_t received_seq_ = 0;

    Timer timer_;
    std::map<std::uint64_t, MessageRateMeter> rate_meters_;     // per link
    HistoryPacer history_pacer_;
    bool ib_link_up_ = true;
    struct HeldRequest {
        std::uint64_t link = 0;
        int client_id = 0;
        int server_version = 0;
        std::string payload;
    };
    std::vector<HeldRequest> held_while_down_;             // order requests TWS keeps until the link is back
    std::vector<std::function<void()>> deferred_reports_;  // order reports held while the link is down
    void transmit_held(const HeldRequest& held);
    // Account changes waiting for the next batch: account -> symbols ("" for the values only).
    std::map<std::string, std::set<std::string>> pending_account_updates_;
    bool account_flush_scheduled_ = false;
    std::chrono::steady_clock::time_point last_account_flush_{};
    int duplicate_orders_armed_ = 0;
};

}  // namespace tandrel::sim::tws
