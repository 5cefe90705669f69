#pragma once
// The records of the TWS API as this library keeps them: contracts, orders and their state,
// executions, account lines, contract details and bars. Field names follow the TWS API's own
// so a reader of its documentation finds them; unset numbers hold the sentinels of wire.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tws/wire.h"

namespace tandrel::tws {

struct TagValue {
    std::string tag;
    std::string value;
    bool operator==(const TagValue&) const = default;
};

struct Contract {
    std::int64_t conId = 0;
    std::string symbol;
    std::string secType;
    std::string lastTradeDateOrContractMonth;
    double strike = 0.0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primaryExchange;
    std::string currency;
    std::string localSymbol;
    std::string tradingClass;
    bool includeExpired = false;
    std::string secIdType;
    std::string secId;
    std::string issuerId;

    // SMART-routed US stock, the contract every order of the client uses.
    static Contract stock(std::string symbol, std::string exchange = "SMART",
                          std::string currency = "USD");
};

// An order as sent with placeOrder and as read back from openOrder. Defaults are the TWS API's.
struct Order {
    std::int64_t orderId = 0;
    int clientId = 0;
    std::int64_t permId = 0;

    std::string action;              // "BUY" / "SELL"
    double totalQuantity = 0.0;      // decimal; 0 for cash-quantity orders
    std::string orderType;           // "MKT", "LMT", "STP", "TRAIL", ...
    double lmtPrice = kUnsetDouble;
    double auxPrice = kUnsetDouble;  // stop price, or trailing amount of a TRAIL order
    std::string tif;                 // "DAY", "GTC", ...; empty leaves TWS's default
    std::string ocaGroup;
    std::string account;
    std::string openClose;
    int origin = 0;
    std::string orderRef;
    bool transmit = true;
    std::int64_t parentId = 0;
    bool blockOrder = false;
    bool sweepToFill = false;
    int displaySize = 0;
    int triggerMethod = 0;
    bool outsideRth = false;
    bool hidden = false;
    double discretionaryAmt = 0.0;
    std::string goodAfterTime;
    std::string goodTillDate;
    std::string faGroup;
    std::string faMethod;
    std::string faPercentage;
    std::string modelCode;
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;
    int ocaType = 0;
    std::string rule80A;
    std::string settlingFirm;
    bool allOrNone = false;
    int minQty = kUnsetInt;
    double percentOffset = kUnsetDouble;
    bool eTradeOnly = false;
    bool firmQuoteOnly = false;
    double nbboPriceCap = kUnsetDouble;
    int auctionStrategy = 0;
    double startingPrice = kUnsetDouble;
    double stockRefPrice = kUnsetDouble;
    double delta = kUnsetDouble;
    double stockRangeLower = kUnsetDouble;
    double stockRangeUpper = kUnsetDouble;
    bool overridePercentageConstraints = false;
    double volatility = kUnsetDouble;
    int volatilityType = kUnsetInt;
    std::string deltaNeutralOrderType;
    double deltaNeutralAuxPrice = kUnsetDouble;
    bool continuousUpdate = false;
    int referencePriceType = kUnsetInt;
    double trailStopPrice = kUnsetDouble;
    double trailingPercent = kUnsetDouble;
    int scaleInitLevelSize = kUnsetInt;
    int scaleSubsLevelSize = kUnsetInt;
    double scalePriceIncrement = kUnsetDouble;
    std::string scaleTable;
    std::string activeStartTime;
    std::string activeStopTime;
    std::string hedgeType;
    std::string hedgeParam;
    bool optOutSmartRouting = false;
    std::string clearingAccount;
    std::string clearingIntent;
    bool notHeld = false;
    std::string algoStrategy;
    std::vector<TagValue> algoParams;
    std::string algoId;
    bool whatIf = false;
    bool solicited = false;
    bool randomizeSize = false;
    bool randomizePrice = false;
    std::string adjustedOrderType;
    double triggerPrice = kUnsetDouble;
    double lmtPriceOffset = kUnsetDouble;
    double adjustedStopPrice = kUnsetDouble;
    double adjustedStopLimitPrice = kUnsetDouble;
    double adjustedTrailingAmount = kUnsetDouble;
    int adjustableTrailingUnit = 0;
    std::string extOperator;
    std::string softDollarTierName;
    std::string softDollarTierValue;
    double cashQty = kUnsetDouble;
    std::string mifid2DecisionMaker;
    std::string mifid2DecisionAlgo;
    std::string mifid2ExecutionTrader;
    std::string mifid2ExecutionAlgo;
    bool dontUseAutoPriceForHedge = false;
    bool isOmsContainer = false;
    bool discretionaryUpToLimitPrice = false;
    std::optional<bool> usePriceMgmtAlgo;
    int duration = kUnsetInt;
    int postToAts = kUnsetInt;
    bool autoCancelParent = false;
    std::string advancedErrorOverride;
    std::string manualOrderTime;
    std::string customerAccount;
    bool professionalCustomer = false;
    bool includeOvernight = false;
    int manualOrderIndicator = kUnsetInt;
};

// The order-state part of an openOrder message.
struct OrderState {
    std::string status;
    double commission = kUnsetDouble;
    std::string commissionCurrency;
    std::string warningText;
};

// orderStatus message.
struct OrderStatusUpdate {
    std::int64_t orderId = 0;
    std::string status;
    double filled = 0.0;
    double remaining = 0.0;
    double avgFillPrice = 0.0;
    std::int64_t permId = 0;
    std::int64_t parentId = 0;
    double lastFillPrice = 0.0;
    int clientId = 0;
    std::string whyHeld;
    double mktCapPrice = 0.0;
};

struct Execution {
    std::string execId;
    std::string time;
    std::string acctNumber;
    std::string exchange;
    std::string side;  // "BOT" / "SLD"
    double shares = 0.0;
    double price = 0.0;
    std::int64_t permId = 0;
    int clientId = 0;
    std::int64_t orderId = 0;
    int liquidation = 0;
    double cumQty = 0.0;
    double avgPrice = 0.0;
    std::string orderRef;
    std::string evRule;
    double evMultiplier = kUnsetDouble;
    std::string modelCode;
    int lastLiquidity = 0;
    bool pendingPriceRevision = false;
};

struct CommissionReport {
    std::string execId;
    double commission = 0.0;
    std::string currency;
    double realizedPNL = kUnsetDouble;
    double yield = kUnsetDouble;
    int yieldRedemptionDate = 0;
};

struct ContractDetails {
    Contract contract;
    std::string marketName;
    double minTick = 0.0;
    std::string orderTypes;
    std::string validExchanges;
    int priceMagnifier = 0;
    std::int64_t underConId = 0;
    std::string longName;
    std::string contractMonth;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string timeZoneId;
    std::string tradingHours;
    std::string liquidHours;
    std::string evRule;
    double evMultiplier = 0.0;
    std::vector<TagValue> secIdList;
    int aggGroup = 0;
    std::string underSymbol;
    std::string underSecType;
    std::string marketRuleIds;
    std::string realExpirationDate;
    std::string lastTradeDate;
    std::string stockType;
    double minSize = kUnsetDecimal;
    double sizeIncrement = kUnsetDecimal;
    double suggestedSizeIncrement = kUnsetDecimal;
};

struct Bar {
    std::string date;  // "yyyyMMdd" for daily bars, "yyyyMMdd HH:mm:ss[ tz]" or epoch seconds otherwise
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    double wap = 0.0;
    int barCount = 0;
};

struct Position {
    std::string account;
    Contract contract;
    double position = 0.0;
    double avgCost = 0.0;
};

struct PortfolioItem {
    Contract contract;
    double position = 0.0;
    double marketPrice = 0.0;
    double marketValue = 0.0;
    double averageCost = 0.0;
    double unrealizedPNL = 0.0;
    double realizedPNL = 0.0;
    std::string account;
};

struct AccountValue {
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
};

// A row of an account summary: the same shape as an account value.
using AccountSummaryRow = AccountValue;

// Tick types of market data that the client reads.
namespace tick {
inline constexpr int bid_size = 0;
inline constexpr int bid = 1;
inline constexpr int ask = 2;
inline constexpr int ask_size = 3;
inline constexpr int last = 4;
inline constexpr int last_size = 5;
inline constexpr int high = 6;
inline constexpr int low = 7;
inline constexpr int volume = 8;
inline constexpr int close = 9;
inline constexpr int open = 14;
inline constexpr int last_timestamp = 45;
inline constexpr int halted = 49;
inline constexpr int delayed_bid = 66;
inline constexpr int delayed_ask = 67;
inline constexpr int delayed_last = 68;
inline constexpr int delayed_bid_size = 69;
inline constexpr int delayed_ask_size = 70;
inline constexpr int delayed_last_size = 71;
inline constexpr int delayed_high = 72;
inline constexpr int delayed_low = 73;
inline constexpr int delayed_volume = 74;
inline constexpr int delayed_close = 75;
inline constexpr int delayed_open = 76;
inline constexpr int delayed_last_timestamp = 88;
}  // namespace tick

}  // namespace tandrel::tws
