#pragma once
// What a TWS session knows: the state TWS streams to one connection, kept as the messages
// arrive. It has no socket; the transport feeds it decoded messages. One thread at a time.
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tws/message_codes.h"
#include "tws/messages.h"

namespace tandrel::tws {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Order states after which an order never changes again. TWS also reports "Inactive" for an
// order it holds back for a while, so Inactive alone does not end an order here.
bool is_done_status(std::string_view status);

struct Fill {
    Contract contract;
    Execution execution;
    CommissionReport commissionReport;
    bool hasCommissionReport = false;
};

struct TradeLogEntry {
    std::string status;
    std::string message;
    int errorCode = 0;
};

// One order of the session (placed here, or reported by TWS) with its state and fills.
struct Trade {
    Contract contract;
    Order order;
    OrderStatusUpdate orderStatus;  // status text, filled, remaining, average fill price
    std::vector<Fill> fills;
    std::vector<TradeLogEntry> log;
    bool placedHere = false;
    // This connection sent a modification of the order (placeOrder with its id again).
    bool modifiedHere = false;
    // The error of the refused class (message_codes.h) that ended the order: TWS or the
    // exchange refused it, or (202) cancelled it. Nothing else than orderStatus ends an order.
    std::optional<msg::Error> endedBy;
    // The open-orders listing (counted by open_orders_end_count) that last reported this order
    // open: 1 for the listing that ends first, 0 when no listing named it yet.
    std::uint64_t lastOpenOrderListing = 0;

    bool is_done() const { return is_done_status(orderStatus.status) || endedBy.has_value(); }
    // Sum of the shares of the fills (the orderStatus filled is TWS's own count).
    double filled_by_fills() const;
};

// Market data of one subscription.
struct Ticker {
    int reqId = 0;
    Contract contract;
    double bid = kNaN;
    double ask = kNaN;
    double last = kNaN;
    double close = kNaN;
    double high = kNaN;
    double low = kNaN;
    double open = kNaN;
    double bidSize = kNaN;
    double askSize = kNaN;
    double lastSize = kNaN;
    double volume = kNaN;
    std::string lastTimestamp;
    int marketDataType = 0;  // 1 live, 2 frozen, 3 delayed, 4 delayed frozen; 0 not told yet
    bool snapshotEnd = false;
    std::optional<msg::Error> error;
    std::uint64_t updates = 0;

    // Last when it lies within bid and ask or when no bid/ask is known, else the midpoint.
    double market_price() const;
    // Midpoint of bid and ask when both are usable, NaN otherwise.
    double midpoint() const;
};

// A request answered by a list of records and an end marker (or an error).
template <typename T>
struct ListRequest {
    std::vector<T> items;
    bool done = false;
    std::optional<msg::Error> error;
};

struct HistoryRequest {
    std::vector<Bar> bars;
    std::string startDate;
    std::string endDate;
    bool done = false;
    std::optional<msg::Error> error;
};

class SessionState {
public:
    SessionState() = default;

    // The client id of the connection: errors name its order ids without a client id.
    void set_client_id(int client_id) { client_id_ = client_id; }
    int client_id() const { return client_id_; }

    // Applies a decoded message. The rvalue form moves the boxed records (positions, portfolio
    // lines, open orders, executions, contract details) into the state; the other copies them.
    void apply(const msg::Message& m);
    void apply(msg::Message&& m);
    // The frame-bound records (messages.h): their texts are looked up, and copied only where kept.
    void apply(const msg::AccountLineView& line);
    void apply(const msg::CommissionReportView& report);
    void apply(const msg::TickStringView& tick);
    void apply(const msg::ExecutionView& execution);
    void apply(const msg::OrderStatusView& status);
    // Ticks, as decode_frame() lends them.
    void apply(const msg::TickPrice& tick) { ++applied_; on(tick); }
    void apply(const msg::TickSize& tick) { ++applied_; on(tick); }
    void apply(const msg::TickGeneric& tick) { ++applied_; on(tick); }
    // Bookkeeping of the connection's own requests.
    void begin_contract_details(int req_id);
    void begin_history(int req_id);
    void begin_account_summary(int req_id);
    void begin_executions(int req_id);
    void begin_ticker(int req_id, const Contract& contract);
    void end_ticker(int req_id);
    void end_history(int req_id);
    void end_contract_details(int req_id);
    // The account summary subscription kept open between requests (request_account_summary's),
    // if any; a new session has none.
    std::optional<int> account_summary_subscription() const { return account_summary_subscription_; }
    void set_account_summary_subscription(std::optional<int> req_id) { account_summary_subscription_ = req_id; }
    // Records an order placed on this connection (before TWS reports on it).
    Trade& record_placed_order(int client_id, std::int64_t order_id, const Contract& contract,
                               const Order& order);

    // ---- session
    std::optional<std::int64_t> next_valid_id() const { return next_valid_id_; }
    const std::vector<std::string>& managed_accounts() const { return managed_accounts_; }
    bool has_managed_accounts() const { return managed_accounts_received_; }
    std::optional<std::int64_t> current_time() const { return current_time_; }
    std::uint64_t current_time_count() const { return current_time_count_; }
    // False after error 1100 until 1101/1102 tells TWS is back in touch with IB.
    bool ib_connectivity() const { return ib_connectivity_; }
    // How many times TWS lost its link to IB (1100), and came back having lost the market data
    // and other subscriptions (1101): each 1101 asks for the subscriptions to be made again.
    std::uint64_t ib_link_lost_count() const { return ib_link_lost_count_; }
    std::uint64_t data_lost_count() const { return data_lost_count_; }
    std::optional<msg::Error> fatal_connect_error() const { return fatal_connect_error_; }

    // ---- account
    std::vector<Position> positions() const;
    std::vector<PortfolioItem> portfolio() const;
    std::vector<AccountValue> account_values() const;
    std::vector<AccountSummaryRow> account_summary() const;
    bool positions_end() const { return positions_end_; }
    std::uint64_t positions_end_count() const { return positions_end_count_; }
    bool account_download_end(const std::string& account) const;
    const std::string& account_update_time() const { return account_update_time_; }

    // ---- orders
    const std::deque<Trade>& trades() const { return trades_; }
    std::vector<const Trade*> open_trades() const;
    const Trade* find_trade(int client_id, std::int64_t order_id) const;
    const std::vector<Fill>& fills() const { return fills_; }
    // The orders that ended today as reqCompletedOrders listed them (one per permId).
    const std::vector<msg::CompletedOrder>& completed_orders() const { return completed_orders_; }
    std::uint64_t completed_orders_end_count() const { return completed_orders_end_count_; }
    bool open_orders_end() const { return open_orders_end_; }
    std::uint64_t open_orders_end_count() const { return open_orders_end_count_; }

    // ---- requests
    const ListRequest<ContractDetails>* contract_details(int req_id) const;
    const HistoryRequest* history(int req_id) const;
    bool account_summary_end(int req_id) const;
    bool executions_end(int req_id) const;
    const Ticker* ticker(int req_id) const;
    int last_market_data_type() const { return last_market_data_type_; }

    // ---- errors
    const std::deque<msg::Error>& recent_errors() const { return errors_; }
    std::vector<msg::Error> errors_for(std::int64_t id) const;

    // ---- counters
    std::uint64_t messages_applied() const { return applied_; }

private:
    using AccountKey = std::pair<std::string, std::int64_t>;  // account, conId
    using ValueKey = std::tuple<std::string, std::string, std::string>;  // account, tag, currency
    using ValueKeyView = std::tuple<std::string_view, std::string_view, std::string_view>;
    // Orders keys as the tuple of strings does; a line already known is found by views of its
    // message, without copies.
    struct ValueKeyLess {
        using is_transparent = void;
        static ValueKeyView view(const ValueKey& k) { return {std::get<0>(k), std::get<1>(k), std::get<2>(k)}; }
        static const ValueKeyView& view(const ValueKeyView& v) { return v; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const { return view(a) < view(b); }
    };
    using AccountLines = std::map<ValueKey, AccountValue, ValueKeyLess>;

    void on(const msg::Unknown&) {}
    void on(const msg::Ignored&) {}
    void on(const msg::NextValidId& m);
    void on(const msg::ManagedAccounts& m);
    void on(const msg::CurrentTime& m);
    void on(const msg::Error& m);
    void on(msg::PositionData&& m);
    void on(const msg::PositionEnd&);
    void on(const msg::AccountValueData& m);
    // Keeps one account line (value or summary row) per account, tag and currency.
    static void keep_line(AccountLines& lines, std::string_view account, std::string_view tag,
                          std::string_view value, std::string_view currency);
    void on(msg::PortfolioValue&& m);
    void on(const msg::AccountUpdateTime& m);
    void on(const msg::AccountDownloadEnd& m);
    void on(const msg::AccountSummaryData& m);
    void on(const msg::AccountSummaryEnd& m);
    void on(msg::OpenOrder&& m);
    void on(const msg::OpenOrderEnd&);
    void on(const msg::OrderStatusData& m);
    void on_status(const msg::OrderStatusView& status);
    void on(msg::ExecutionData&& m);
    // Keeps a fill not seen before, in the session's list and with its trade when known.
    void add_fill(Contract&& contract, Execution&& execution);
    void on(const msg::ExecutionDataEnd& m);
    void on(msg::CompletedOrder&& m);
    void on(const msg::CompletedOrdersEnd&);
    void on(const msg::CommissionReportData& m);
    void on_commission(const msg::CommissionReportView& report);
    void on(msg::ContractData&& m);
    void on(const msg::ContractDataEnd& m);
    void on(const msg::TickPrice& m);
    void on(const msg::TickSize& m);
    void on(const msg::TickGeneric& m);
    void on(const msg::TickString& m);
    void on_tick_text(int req_id, int tick_type, std::string_view value);
    void on(const msg::TickSnapshotEnd& m);
    void on(const msg::MarketDataType& m);
    void on(const msg::HistoricalData& m);
    void on_order_error(Trade& t, const msg::Error& e, MessageClass cls);

    std::optional<std::size_t> trade_index(int client_id, std::int64_t order_id,
                                           std::int64_t perm_id) const;
    Trade& add_trade(Trade&& trade);
    void index_perm_id(std::int64_t perm_id, std::size_t index);

    int client_id_ = 0;
    std::optional<std::int64_t> next_valid_id_;
    std::vector<std::string> managed_accounts_;
    bool managed_accounts_received_ = false;
    std::optional<std::int64_t> current_time_;
    std::uint64_t current_time_count_ = 0;
    bool ib_connectivity_ = true;
    std::uint64_t ib_link_lost_count_ = 0;
    std::uint64_t data_lost_count_ = 0;
    std::optional<msg::Error> fatal_connect_error_;

    std::map<AccountKey, Position> positions_;
    std::map<AccountKey, PortfolioItem> portfolio_;
    AccountLines account_values_;
    AccountLines account_summary_;
    bool positions_end_ = false;
    std::uint64_t positions_end_count_ = 0;
    std::vector<std::string> account_download_ends_;
    std::string account_update_time_;

    std::deque<Trade> trades_;  // a deque keeps references stable as trades are added
    std::map<std::pair<int, std::int64_t>, std::size_t> trade_by_order_id_;
    std::map<std::int64_t, std::size_t> trade_by_perm_id_;
    std::vector<Fill> fills_;
    struct FillRef {
        std::size_t global;
        std::optional<std::size_t> trade;
        std::size_t in_trade = 0;
    };
    // Hashes a text and a view of it alike, so a frame's execution id finds its fill uncopied.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, FillRef, TextHash, std::equal_to<>> fill_by_exec_id_;
    std::vector<msg::CompletedOrder> completed_orders_;
    std::uint64_t completed_orders_end_count_ = 0;
    bool open_orders_end_ = false;
    std::uint64_t open_orders_end_count_ = 0;

    std::map<int, ListRequest<ContractDetails>> contract_details_;
    std::map<int, HistoryRequest> history_;
    std::map<int, bool> account_summary_requests_;  // req id -> end received
    std::optional<int> account_summary_subscription_;
    std::map<int, bool> execution_requests_;        // req id -> end received
    std::map<int, Ticker> tickers_;
    int last_market_data_type_ = 0;

    std::deque<msg::Error> errors_;
    std::uint64_t applied_ = 0;
};

}  // namespace tandrel::tws
