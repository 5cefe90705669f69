#pragma once
// The simulated terminal and its trade server: one account, a catalogue, tickets, the market's
// ticks and bars, the answers of the terminal's Python interface (call) and everything the
// control API scripts. Thread-safe: every public operation takes the one lock.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "profiles.h"
#include "tws/random.h"
#include "world.h"

namespace tandrel::sim::mt5 {

using tws::Rng;

// The answer to one terminal call, as the stand-in package turns it into the package's answer.
struct CallAnswer {
    bool ok = true;
    Json result;                                         // null: the package answers None
    std::pair<int, std::string> last_error{1, "Success"};
    int delay_ms = 0;                                    // answer this late (a fault)
    bool exit = false;                                   // the caller must die mid-call (a fault)
};

class Terminal {
public:
    explicit Terminal(Settings settings, Json scenario = Json::object());

    // One call of the terminal's interface: `name` is the package's function, `args` its
    // arguments by name. Every call is kept in the request log.
    CallAnswer call(const std::string& name, const Json& args);

    // Control operations. Each returns an error text, empty when it was applied.
    std::string apply_scenario(const Json& doc);
    // Makes doc the scenario a reset returns to, and resets to it.
    std::string load_scenario(const Json& doc);
    // Back to the profile and the loaded scenario; returns the scenario's problems.
    std::string reset();
    std::string set_terminal(const Json& form);
    std::string set_account(const Json& form);
    std::string set_symbol(const Json& form);
    std::string set_price(const Json& form);
    std::string add_position(const Json& form);
    std::string add_fault(const Json& form);
    void clear_faults();
    std::string set_settings(const Json& form);
    void advance_market(int steps);
    void advance_clock(long long seconds);

    // Read-back.
    Json state_json();
    Json requests_json(long long since);
    Json faults_json();
    Json settings_json();
    Json symbols_json();

    int tick_ms();
    long long now_ms() const;

private:
    using Lock = std::unique_lock<std::mutex>;

    // Read calls (terminal.cpp).
    CallAnswer dispatch(const std::string& name, const Json& args);
    CallAnswer initialize(const Json& args);
    CallAnswer symbols_get(const Json& args);
    CallAnswer symbol_info(const Json& args, bool tick_only);
    CallAnswer symbol_select(const Json& args);
    CallAnswer positions_get(const Json& args);
    CallAnswer orders_get(const Json& args);
    CallAnswer history_get(const Json& args, bool deals);
    CallAnswer copy_rates(const Json& args);
    std::optional<Fault> take_fault(const std::string& name, const Json& args);
    void log_request(const std::string& name, const Json& args, const CallAnswer& answer);
    void update_login();

    // Trading (trading.cpp).
    CallAnswer order_send(const Json& request);
    CallAnswer order_check(const Json& request);
    // A deal of which only `fill_volume` (at most the request's volume) is filled: 10010.
    CallAnswer partial_fill(const Json& request, double fill_volume);
    // The check every request goes through; 0 when it may go on.
    int validate(const Json& request, bool executing);
    int validate_deal(const Json& request, const Symbol& symbol);
    int validate_pending(const Json& request, const Symbol& symbol);
    int validate_stops(const Symbol& symbol, int type, double price, double sl, double tp);
    Json execute(const Json& request, int& retcode);
    Json execute_deal(const Json& request, Symbol& symbol, int type, double volume,
                      std::optional<long long> position, long long order_ticket);
    void close_part(Position& pos, Symbol& symbol, double volume, double price, long long order_ticket,
                    const std::string& comment, long long magic, int entry, double commission);
    double required_margin(const Symbol& symbol, double volume, double price) const;
    double profit_in_account_currency(const Symbol& symbol, int position_type, double volume,
                                      double open, double close) const;
    Json send_result(int retcode, const Json& request, long long deal, long long order, double volume,
                     double price, const Symbol* symbol);
    bool rate_limited();

    // Market (market.cpp).
    void step_market();
    void trigger_pending();
    Json bars(const Symbol& symbol, int timeframe_seconds, long long start, long long count);

    // Records and account figures (records.cpp).
    Json account_json() const;
    Json symbol_json(const Symbol& s) const;
    Json tick_json(const Symbol& s) const;
    Json position_json(const Position& p) const;
    Json order_json(const Order& o) const;
    Json deal_json(const Deal& d) const;
    double floating_profit() const;
    double margin_used() const;
    double position_profit(const Position& p) const;
    double current_price(const Position& p) const;

    Symbol* find_symbol(const std::string& name);
    const Symbol* find_symbol(const std::string& name) const;

    mutable std::mutex mutex_;
    Settings settings_;
    Json initial_scenario_;
    Rng rng_;
    Profile profile_;
    Account account_;
    TerminalState terminal_;
    std::vector<Symbol> symbols_;
    std::vector<Position> positions_;
    std::vector<Order> orders_;          // pending
    std::vector<Order> history_orders_;  // filled and cancelled
    std::vector<Deal> deals_;
    std::vector<Fault> faults_;
    std::vector<Json> requests_;
    std::vector<long long> recent_trades_ms_;
    long long next_ticket_ = 1000001;
    long long next_request_id_ = 1;
    long long clock_offset_ms_ = 0;
    long long started_ms_ = 0;
    long long logged_in_at_ms_ = 0;  // when login_after_ms logs the terminal in
};

}  // namespace tandrel::sim::mt5
