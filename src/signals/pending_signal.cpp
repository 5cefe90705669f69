#include "signals/pending_signal.h"

#include <cmath>

#include "platform/json_read.h"
#include "platform/text.h"

namespace tandrel::signals {
namespace jr = platform::json_read;

namespace {

std::optional<double> number(const nlohmann::json& j, std::string_view key) {
    return jr::opt_number_lenient(j, key);
}

std::optional<double> non_zero_number(const nlohmann::json& j, std::string_view key) {
    auto v = number(j, key);
    if (v && *v != 0.0) return v;
    return std::nullopt;
}

std::optional<std::string> non_empty_text(const nlohmann::json& j, std::string_view key) {
    auto v = jr::opt_string(j, key);
    if (v && !v->empty()) return v;
    return std::nullopt;
}

std::optional<long long> signal_id(const nlohmann::json& j) {
    if (auto v = jr::opt_int(j, "id")) return v;
    // An id sent as "42" or 42.0 is still that id; anything with a fraction is not an id.
    auto v = number(j, "id");
    if (!v || std::trunc(*v) != *v || std::fabs(*v) > 9.0e15) return std::nullopt;
    return static_cast<long long>(*v);
}

}  // namespace

std::string signal_id_text(const std::optional<long long>& id) { return id ? std::to_string(*id) : "None"; }

std::string close_source_for_reason(const std::optional<std::string>& close_reason) {
    if (!close_reason) return "bot";
    const std::string& r = *close_reason;
    if (r == "STOP_LOSS") return "stop_loss";
    if (r == "TRAILING_STOP") return "trailing_stop";
    if (r == "TAKE_PROFIT") return "take_profit";
    if (r == "AUTO_CLOSE") return "bot";
    if (r == "MARKET_CLOSE") return "market_close";
    if (r == "SIGNAL_EXIT") return "signal_exit";
    return "bot";
}

PendingSignal parse_pending_signal(const nlohmann::json& signal) {
    PendingSignal s;
    s.raw = signal;
    s.extra_data = jr::get_object(signal, "extra_data");
    const nlohmann::json& extra = s.extra_data;

    s.id = signal_id(signal);
    s.symbol = jr::get_string(signal, "symbol", "");
    s.action_raw = jr::get_string(signal, "action", "");
    s.kelly_fraction = number(signal, "kelly_fraction");

    if (auto v = non_zero_number(signal, "capital_pct")) {
        s.capital_pct = *v;
    } else {
        s.capital_pct = number(extra, "capital_pct").value_or(0.0);
    }

    for (const char* key : {"current_price", "execution_price", "entry_price", "price"}) {
        if (auto v = non_zero_number(signal, key)) {
            s.master_price = v;
            break;
        }
    }

    s.entry_stop = non_zero_number(signal, "stop_loss");
    if (!s.entry_stop) s.entry_stop = non_zero_number(signal, "stop_price");

    s.sell_percentage_raw = number(signal, "sell_percentage");
    if (auto v = non_zero_number(signal, "sell_percentage")) {
        s.close_fraction = *v;
    } else if (auto e = non_zero_number(extra, "sell_percentage")) {
        s.close_fraction = *e;
    }

    s.close_reason = non_empty_text(signal, "close_reason");
    if (!s.close_reason) s.close_reason = non_empty_text(extra, "close_reason");

    if (auto v = non_empty_text(signal, "close_source")) {
        s.close_source = *v;
    } else if (auto e = non_empty_text(extra, "close_source")) {
        s.close_source = *e;
    } else {
        s.close_source = close_source_for_reason(s.close_reason);
    }

    s.action_type = non_empty_text(signal, "action_type").value_or("SKIP_STOP_UPDATE");

    s.limit_price = non_zero_number(signal, "limit_price");
    if (!s.limit_price) s.limit_price = non_zero_number(signal, "price");

    std::string side = non_empty_text(signal, "side").value_or("");
    if (side.empty()) side = non_empty_text(signal, "limit_side").value_or("BUY");
    s.limit_side = platform::upper(side);

    s.quantity = number(signal, "quantity").value_or(0.0);
    s.market_score = number(extra, "market_score");
    return s;
}

}  // namespace tandrel::signals
