#pragma once
// A placeOrder request as the simulator received it: every raw field with its name and kind,
// and the typed values the order engine works with.
#include <string>
#include <string_view>
#include <vector>

#include "tws/wire.h"

namespace tandrel::sim::tws {

namespace wire = ::tandrel::tws;

// How a field reads; the interop comparison normalises by it ("" and "0" are one int).
enum class FieldKind { integer, integer_max, floating, floating_max, decimal, boolean, text };
const char* field_kind_name(FieldKind k);

struct NamedField {
    std::string name;
    FieldKind kind;
    std::string raw;
};

struct ContractFields {
    long long con_id = 0;
    std::string symbol, sec_type, last_trade_date, strike, right, multiplier, exchange,
        primary_exchange, currency, local_symbol, trading_class, sec_id_type, sec_id;
};

struct OrderTicket {
    int order_id = 0;
    ContractFields contract;
    std::string action;
    double total_quantity = wire::kUnsetDecimal;
    std::string order_type;
    double lmt_price = wire::kUnsetDouble;
    double aux_price = wire::kUnsetDouble;
    std::string tif, oca_group, account, open_close, order_ref;
    int origin = 0;
    bool transmit = true;
    int parent_id = 0;
    bool outside_rth = false;
    bool hidden = false;
    std::string good_after_time, good_till_date;
    int oca_type = 0;
    double trail_stop_price = wire::kUnsetDouble;
    double trailing_percent = wire::kUnsetDouble;
    double cash_qty = wire::kUnsetDouble;
    bool what_if = false;
    std::string algo_strategy;
    int condition_count = 0;

    std::vector<std::string> raw;     // every field of the message, the message id first
    std::vector<NamedField> fields;   // the same fields, named
};

// Reads a placeOrder payload as a client at this server version lays it out. Throws
// wire::DecodeError on a missing field or text where a number belongs.
OrderTicket decode_place_order(std::string_view payload, int server_version);

// Splits a payload into its NUL-terminated fields.
std::vector<std::string> split_fields(std::string_view payload);

}  // namespace tandrel::sim::tws
