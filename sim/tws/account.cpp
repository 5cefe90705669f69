#include "account.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace tandrel::sim::tws {

namespace {

// Fractional shares accumulate rounding dust; quantities are kept to 8 decimals.
double snap(double q) {
    const double r = std::round(q * 1e8) / 1e8;
    return r == 0 ? 0.0 : r;
}

const char* const kSummaryTags[] = {
    "AccountType", "NetLiquidation", "TotalCashValue", "SettledCash", "AccruedCash", "BuyingPower",
    "EquityWithLoanValue", "PreviousDayEquityWithLoanValue", "PreviousEquityWithLoanValue",
    "GrossPositionValue", "RegTEquity",
    "RegTMargin", "SMA", "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity",
    "Cushion", "FullInitMarginReq", "FullMaintMarginReq", "FullAvailableFunds",
    "FullExcessLiquidity", "LookAheadNextChange", "LookAheadInitMarginReq",
    "LookAheadMaintMarginReq", "LookAheadAvailableFunds", "LookAheadExcessLiquidity",
    "HighestSeverity", "DayTradesRemaining", "Leverage"};

const char* const kLedgerTags[] = {"CashBalance", "TotalCashBalance", "AccruedCash",
                                   "StockMarketValue", "NetLiquidationByCurrency", "UnrealizedPnL",
                                   "RealizedPnL", "ExchangeRate"};

std::string summary_value(const std::string& tag, const AccountFigures& f) {
    if (tag == "AccountType") return "INDIVIDUAL";
    if (tag == "NetLiquidation") return money(f.net_liquidation);
    if (tag == "TotalCashValue" || tag == "SettledCash") return money(f.cash);
    if (tag == "AccruedCash") return money(0);
    if (tag == "BuyingPower") return money(f.buying_power);
    if (tag == "EquityWithLoanValue" || tag == "PreviousDayEquityWithLoanValue" ||
        tag == "PreviousEquityWithLoanValue" || tag == "RegTEquity")
        return money(f.equity_with_loan);
    if (tag == "GrossPositionValue") return money(f.gross_position_value);
    if (tag == "RegTMargin" || tag == "InitMarginReq" || tag == "FullInitMarginReq" ||
        tag == "LookAheadInitMarginReq")
        return money(f.init_margin);
    if (tag == "SMA") return money(std::max(0.0, f.equity_with_loan - f.init_margin));
    if (tag == "MaintMarginReq" || tag == "FullMaintMarginReq" || tag == "LookAheadMaintMarginReq")
        return money(f.maint_margin);
    if (tag == "AvailableFunds" || tag == "FullAvailableFunds" || tag == "LookAheadAvailableFunds")
        return money(f.available_funds);
    if (tag == "ExcessLiquidity" || tag == "FullExcessLiquidity" || tag == "LookAheadExcessLiquidity")
        return money(f.excess_liquidity);
    if (tag == "Cushion") return fmt::format("{:.6f}", f.cushion);
    if (tag == "LookAheadNextChange") return "0";
    if (tag == "HighestSeverity") return "0";
    if (tag == "DayTradesRemaining") return "-1";
    if (tag == "Leverage") return fmt::format("{:.2f}", f.leverage);
    return {};
}

std::string ledger_value(const std::string& tag, const AccountFigures& f) {
    if (tag == "CashBalance" || tag == "TotalCashBalance") return money(f.cash);
    if (tag == "AccruedCash") return money(0);
    if (tag == "StockMarketValue") return money(f.stock_value);
    if (tag == "NetLiquidationByCurrency") return money(f.net_liquidation);
    if (tag == "UnrealizedPnL") return money(f.unrealized);
    if (tag == "RealizedPnL") return money(f.realized);
    if (tag == "ExchangeRate") return "1.00";
    return {};
}

std::string with_override(const Account& a, const std::string& tag, std::string computed) {
    const auto it = a.overrides().find(tag);
    return it != a.overrides().end() ? it->second : computed;
}

}  // namespace

std::string money(double v) {
    if (std::abs(v) < 0.005) v = 0.0;
    return fmt::format("{:.2f}", v);
}

Holding& Account::holding(const std::string& symbol) {
    for (auto& h : holdings_)
        if (h.symbol == symbol) return h;
    holdings_.push_back(Holding{symbol});
    return holdings_.back();
}

const Holding* Account::find(const std::string& symbol) const {
    for (const auto& h : holdings_)
        if (h.symbol == symbol) return &h;
    return nullptr;
}

FillOutcome Account::apply_fill(const std::string& symbol, double quantity, double price, double commission,
                                bool futures) {
    FillOutcome out;
    Holding& h = holding(symbol);
    // A future's commission sits in its average cost until the close realises it.
    if (!futures) cash_ -= quantity * price + commission;
    const double pos = h.quantity;
    const bool same_side = pos == 0 || (pos > 0) == (quantity > 0);
    if (same_side) {
        const double size = std::abs(pos) + std::abs(quantity);
        // A short's average cost is its proceeds per share net of commission.
        const double side = quantity > 0 ? 1.0 : -1.0;
        h.avg_cost = (std::abs(pos) * h.avg_cost + std::abs(quantity) * price + side * commission) / size;
        h.quantity = snap(pos + quantity);
        return out;
    }
    const double closing = std::min(std::abs(quantity), std::abs(pos));
    const double share_of_commission = commission * closing / std::abs(quantity);
    const double direction = pos > 0 ? 1.0 : -1.0;
    out.realized = closing * (price - h.avg_cost) * direction - share_of_commission;
    out.reduced = true;
    h.realized += out.realized;
    realized_ += out.realized;
    if (futures) cash_ += out.realized;
    h.quantity = snap(pos + quantity);
    if (h.quantity == 0) {
        h.avg_cost = 0;
    } else if ((h.quantity > 0) != (pos > 0)) {
        // The fill went through zero: what is left opened at this price.
        const double rest_commission = commission - share_of_commission;
        const double side = quantity > 0 ? 1.0 : -1.0;
        h.avg_cost = (std::abs(h.quantity) * price + side * rest_commission) / std::abs(h.quantity);
    }
    return out;
}

void Account::set_position(const std::string& symbol, double quantity, double avg_cost) {
    Holding& h = holding(symbol);
    h.quantity = snap(quantity);
    h.avg_cost = h.quantity == 0 ? 0.0 : avg_cost;
}

double mark_price(const Market& market, const std::string& symbol, double fallback) {
    const Instrument* ins = market.find(symbol);
    if (!ins) return fallback;
    if (ins->quote.last > 0) return ins->quote.last;
    if (ins->quote.bid > 0 && ins->quote.ask > 0) return (ins->quote.bid + ins->quote.ask) / 2;
    return fallback;
}

AccountFigures compute_figures(const Account& account, const Market& market, double buying_power_multiplier) {
    AccountFigures f;
    f.cash = account.cash();
    f.realized = account.realized_total();
    double long_value = 0, short_value = 0, held_value = 0;
    for (const auto& h : account.holdings()) {
        if (h.quantity == 0) continue;
        const Instrument* ins = market.find(h.symbol);
        const double multiplier = ins ? ins->info.multiplier : 1.0;
        const bool future = ins && ins->info.sec_type == "FUT";
        const double mark = mark_price(market, h.symbol, h.avg_cost / multiplier);
        const double value = h.quantity * mark * multiplier;
        const double unrealized = value - h.quantity * h.avg_cost;
        if (!ins || ins->info.sec_type == "STK") f.stock_value += value;
        // A future adds its open P&L to the account, not its notional value.
        held_value += future ? unrealized : value;
        f.unrealized += unrealized;
        if (value > 0) long_value += value; else short_value += -value;
    }
    f.gross_position_value = long_value + short_value;
    f.net_liquidation = f.cash + held_value;
    f.equity_with_loan = f.net_liquidation;
    f.init_margin = 0.5 * f.gross_position_value;
    f.maint_margin = 0.25 * long_value + 0.30 * short_value;
    f.available_funds = f.equity_with_loan - f.init_margin;
    f.excess_liquidity = f.equity_with_loan - f.maint_margin;
    f.buying_power = std::max(0.0, f.available_funds * buying_power_multiplier);
    f.cushion = f.net_liquidation != 0 ? f.excess_liquidity / f.net_liquidation : 0.0;
    f.leverage = f.net_liquidation != 0 ? f.gross_position_value / f.net_liquidation : 0.0;
    return f;
}

std::vector<ValueRow> summary_rows(const Account& account, const AccountFigures& f, const std::string& tags) {
    std::vector<ValueRow> rows;
    std::set<std::string> seen;
    std::stringstream list(tags);
    std::string tag;
    while (std::getline(list, tag, ',')) {
        while (!tag.empty() && tag.front() == ' ') tag.erase(tag.begin());
        while (!tag.empty() && tag.back() == ' ') tag.pop_back();
        if (tag.empty() || !seen.insert(tag).second) continue;
        if (tag.rfind("$LEDGER", 0) == 0) {
            std::vector<std::string> currencies;
            if (tag == "$LEDGER") currencies = {"BASE"};
            else if (tag == "$LEDGER:ALL") currencies = {"BASE", "USD"};
            else if (tag == "$LEDGER:USD") currencies = {"USD"};
            for (const auto& currency : currencies)
                for (const char* ledger_tag : kLedgerTags)
                    rows.push_back({ledger_tag, with_override(account, ledger_tag, ledger_value(ledger_tag, f)), currency});
            continue;
        }
        // Tags TWS does not know are passed over, as TWS does.
        if (std::find_if(std::begin(kSummaryTags), std::end(kSummaryTags),
                         [&](const char* t) { return tag == t; }) == std::end(kSummaryTags))
            continue;
        const std::string currency = tag == "AccountType" || tag == "Cushion" || tag == "LookAheadNextChange" ||
                                             tag == "HighestSeverity" || tag == "DayTradesRemaining" ||
                                             tag == "Leverage"
                                         ? ""
                                         : "USD";
        rows.push_back({tag, with_override(account, tag, summary_value(tag, f)), currency});
    }
    return rows;
}

std::vector<ValueRow> account_value_rows(const Account& account, const AccountFigures& f) {
    std::vector<ValueRow> rows;
    auto add = [&](const std::string& key, const std::string& value, const std::string& currency) {
        rows.push_back({key, with_override(account, key, value), currency});
    };
    add("AccountCode", account.id(), "");
    add("AccountReady", "true", "");
    add("AccountType", "INDIVIDUAL", "");
    for (const char* tag : {"NetLiquidation", "TotalCashValue", "SettledCash", "BuyingPower",
                            "EquityWithLoanValue", "GrossPositionValue", "InitMarginReq",
                            "MaintMarginReq", "AvailableFunds", "ExcessLiquidity"})
        add(tag, summary_value(tag, f), "USD");
    add("Cushion", summary_value("Cushion", f), "");
    add("Leverage-S", summary_value("Leverage", f), "");
    for (const char* currency : {"BASE", "USD"}) {
        add("Currency", currency, currency);
        for (const char* tag : kLedgerTags) add(tag, ledger_value(tag, f), currency);
    }
    return rows;
}

}  // namespace tandrel::sim::tws
