#pragma once
// The account book: cash, holdings with average cost and realised P&L, and the figures TWS
// reports from them (account values, account summary tags, portfolio lines).
#include <map>
#include <string>
#include <vector>

#include "market.h"

namespace tandrel::sim::tws {

struct Holding {
    std::string symbol;
    double quantity = 0;  // signed: negative is short
    double avg_cost = 0;  // per share (per contract for derivatives), commissions included
    double realized = 0;
};

struct FillOutcome {
    double realized = 0;     // P&L this fill realised
    bool reduced = false;    // the fill closed (part of) a position
};

struct AccountFigures {
    double cash = 0;
    double stock_value = 0;         // signed market value of the holdings
    double gross_position_value = 0;
    double net_liquidation = 0;
    double unrealized = 0;
    double realized = 0;
    double equity_with_loan = 0;
    double init_margin = 0;
    double maint_margin = 0;
    double available_funds = 0;
    double excess_liquidity = 0;
    double buying_power = 0;
    double cushion = 0;
    double leverage = 0;
};

struct ValueRow {
    std::string tag;
    std::string value;
    std::string currency;
};

class Account {
public:
    Account(std::string id, double cash) : id_(std::move(id)), cash_(cash) {}

    const std::string& id() const { return id_; }
    double cash() const { return cash_; }
    void set_cash(double cash) { cash_ = cash; }
    double realized_total() const { return realized_; }

    // quantity > 0 buys, < 0 sells. Commission is paid from cash and enters the average cost of
    // what opens and the realised P&L of what closes.
    // `price` is per contract (a derivative's price times its multiplier). A future settles no
    // notional: cash moves only by the P&L it realises (net of commissions) when it closes.
    FillOutcome apply_fill(const std::string& symbol, double quantity, double price, double commission,
                           bool futures = false);
    // Replaces a holding outright (control API, configuration); cash is left alone.
    void set_position(const std::string& symbol, double quantity, double avg_cost);

    const Holding* find(const std::string& symbol) const;
    const std::vector<Holding>& holdings() const { return holdings_; }

    // Fixed values for tags, taking precedence over the computed ones (control API).
    void set_override(const std::string& tag, const std::string& value) { overrides_[tag] = value; }
    void clear_overrides() { overrides_.clear(); }
    const std::map<std::string, std::string>& overrides() const { return overrides_; }

private:
    Holding& holding(const std::string& symbol);

    std::string id_;
    double cash_;
    double realized_ = 0;
    std::vector<Holding> holdings_;  // in order of first appearance
    std::map<std::string, std::string> overrides_;
};

double mark_price(const Market& market, const std::string& symbol, double fallback);

AccountFigures compute_figures(const Account& account, const Market& market, double buying_power_multiplier);

// Rows of reqAccountSummary for a comma-separated tag list ("NetLiquidation,$LEDGER:ALL").
// Plain tags come in the base currency (USD); $LEDGER gives the ledger tags with currency
// "BASE", $LEDGER:ALL with "BASE" and "USD" rows, $LEDGER:USD with "USD" rows.
std::vector<ValueRow> summary_rows(const Account& account, const AccountFigures& f, const std::string& tags);

// The account values reqAccountUpdates streams (key, value, currency).
std::vector<ValueRow> account_value_rows(const Account& account, const AccountFigures& f);

std::string money(double v);  // "12345.67"

}  // namespace tandrel::sim::tws
