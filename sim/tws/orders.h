#pragma once
// The order engine: orders of every client, their states, triggers on the price path, fills
// into the account book, brackets, OCA groups, cancels, rejections and partial fills.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "config.h"
#include "market.h"
#include "order_ticket.h"
#include "trading_calendar.h"

namespace tandrel::sim::tws {

struct Execution {
    std::string exec_id;
    long long time_unix = 0;
    std::string account;
    std::string symbol;
    std::string side;  // "BOT" or "SLD"
    double shares = 0;
    double price = 0;
    double cum_qty = 0;
    double avg_price = 0;
    long long perm_id = 0;
    int order_id = 0;
    int client_id = 0;
    std::string order_ref;
    double commission = 0;
    double realized = wire::kUnsetDouble;  // unset for a fill that only opened
};

// held: not transmitted; waiting_parent: a child before its parent fills; waiting_open: outside
// its trading session, not yet at the exchange; working: at the exchange (or, for untriggered
// stops, simulated by IB).
enum class Phase { held, waiting_parent, waiting_open, working, done };

struct SimOrder {
    OrderTicket ticket;
    int client_id = 0;
    std::uint64_t connection = 0;
    long long perm_id = 0;
    std::string account;
    std::string status;
    Phase phase = Phase::working;
    double quantity = 0;  // shares; for a cash-quantity order fixed at its first fill
    bool cash_order = false;
    double filled = 0;
    double avg_fill_price = 0;
    double last_fill_price = 0;
    bool triggered = false;
    double trail_extreme = 0;
    double trail_stop = wire::kUnsetDouble;
    double partial_ratio = 1.0;
    bool partial_hold = false;  // after a partial fill the rest waits for a manual fill
    std::chrono::steady_clock::time_point ready_at{};
    long long done_unix = 0;  // when it was filled, cancelled or rejected
    std::vector<Execution> executions;

    bool is_buy() const { return ticket.action == "BUY"; }
    double remaining() const { return quantity > filled ? quantity - filled : 0.0; }
    bool active() const { return phase != Phase::done; }
};

// What the order engine tells the connections.
class OrderEvents {
public:
    virtual ~OrderEvents() = default;
    // The order's state changed: openOrder and orderStatus go to its owner.
    virtual void order_changed(const SimOrder& order) = 0;
    // An error about one order (rejection, cancel confirmation, failed cancel).
    virtual void order_error(int client_id, std::uint64_t connection, int order_id, int code,
                             const std::string& text) = 0;
    // A fill: execDetails, the new state, the commission report, then account updates.
    virtual void order_filled(const SimOrder& order, const Execution& exec) = 0;
};

// Where the order engine stands in the trading calendar.
class OrderSession {
public:
    virtual ~OrderSession() = default;
    // The phase orders are judged by: always regular when trading hours are not simulated.
    virtual SessionPhase phase() const = 0;
    virtual SysSeconds time() const = 0;
};

struct OrderFaults {
    std::map<std::string, std::string> reject_symbols;  // symbol -> reason
    int reject_next = 0;
    std::string reject_next_reason = "Simulated rejection";
    std::string reject_status = "Inactive";
    int fill_delay_ms = 0;
    double partial_ratio = 1.0;  // for the next partial_count orders (or every order: count < 0)
    int partial_count = 0;
};

class OrderBook {
public:
    using Scheduler = std::function<void(std::chrono::milliseconds)>;

    OrderBook(const SimConfig& cfg, Market& market, std::map<std::string, Account>& accounts,
              OrderEvents& events, const OrderSession& session, Scheduler schedule);

    // A placeOrder from a client; unknown symbols and invalid orders are answered with errors.
    // Returns a short outcome text for the record ("accepted", "modified", "rejected: ...").
    std::string place(int client_id, std::uint64_t connection, const OrderTicket& ticket);
    void cancel(int client_id, std::uint64_t connection, int order_id);
    void global_cancel();
    // Prices of these symbols moved: triggers and marketable orders are looked at.
    void on_prices(const std::vector<std::string>& symbols);
    // A fill delay ran out.
    void on_timer();
    // The session phase changed: orders waiting for their session start working, working ones
    // are looked at again.
    void on_session_change();
    // The regular close (extended_end false) or the end of extended hours: DAY orders still
    // working in that session are cancelled.
    void expire_day_orders(bool extended_end);

    // Fills (part of) a working order now (control API). Empty optional: the whole remainder
    // at the market.
    bool manual_fill(int client_id, int order_id, std::optional<double> quantity,
                     std::optional<double> price, std::string& error);
    // Cancels an order as if TWS itself had (control API).
    bool system_cancel(int client_id, int order_id, std::string& error);

    std::vector<const SimOrder*> open_orders(std::optional<int> client_id) const;
    const std::deque<SimOrder>& orders() const { return orders_; }
    const std::vector<Execution>& executions() const { return executions_; }
    int next_order_id() const { return next_order_id_; }
    void note_order_id(int id) { if (id >= next_order_id_) next_order_id_ = id + 1; }

    OrderFaults& faults() { return faults_; }

private:
    SimOrder* find(int client_id, int order_id);
    std::string validate(const OrderTicket& t, const Instrument* ins, std::string& account) const;
    void reject(SimOrder& o, int code, const std::string& text);
    void transmit(SimOrder& parent);
    void activate(SimOrder& o);
    void start_working(SimOrder& o);
    bool may_trade(const SimOrder& o) const;
    std::string hours_warning(const SimOrder& o) const;
    void api_cancel(SimOrder& o);
    void tif_preset_applied(SimOrder& o);
    void evaluate(SimOrder& o);
    void fill(SimOrder& o, double quantity, double price);
    void finish_cancel(SimOrder& o, bool tell_error, const char* status = "Cancelled");
    void cancel_children(const SimOrder& parent);
    void cancel_oca(const SimOrder& filled);
    void set_status(SimOrder& o, const std::string& status);
    double commission_for(double quantity, double price) const;
    std::string make_exec_id();

    const SimConfig& cfg_;
    Market& market_;
    std::map<std::string, Account>& accounts_;
    OrderEvents& events_;
    const OrderSession& session_;
    Scheduler schedule_;
    std::deque<SimOrder> orders_;  // stable addresses
    std::vector<Execution> executions_;
    OrderFaults faults_;
    int next_order_id_;
    long long next_perm_id_ = 1000001;
    long long exec_counter_ = 0;
    bool in_evaluation_ = false;
};

bool is_unset(double v);

}  // namespace tandrel::sim::tws
