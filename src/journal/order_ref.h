#pragma once
// The broker-side id of an order: a short ASCII reference that names the signal it executes,
// "tdl-<signal id>-<attempt>" (for example "tdl-1234-1"). It travels in a field the broker keeps
// and returns (TWS orderRef; the MT5 order comment, which holds at most 31 characters), so the
// broker itself can answer what became of the orders of a signal.
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::journal {

inline constexpr std::string_view kOrderRefPrefix = "tdl-";
inline constexpr std::size_t kOrderRefMaxLength = 31;
// The largest attempt number that still fits beside the largest signal id.
inline constexpr long long kOrderRefMaxAttempt = 9'999'999;

struct OrderRef {
    long long signal_id = 0;  // > 0
    long long attempt = 0;    // 1 for the first order of a signal, then 2, 3, ...

    friend bool operator==(const OrderRef&, const OrderRef&) = default;
};

// The reference of an order; no value when signal_id or attempt is not positive or the attempt
// is above kOrderRefMaxAttempt.
std::optional<std::string> make_order_ref(long long signal_id, long long attempt);

// Reads a reference back; no value for anything make_order_ref would not have made (another
// prefix, a sign, leading zeros, extra characters, too long, out of range).
std::optional<OrderRef> parse_order_ref(std::string_view text);

}  // namespace tandrel::journal
