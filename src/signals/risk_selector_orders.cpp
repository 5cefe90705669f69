/*
 * Builds and reads the selector's order references, sends its orders, and turns the broker's
 * replies into filled, failed or unknown. Opening and closing take the same path: a success is
 * reported as filled, a definite refusal as failed, and an unclear reply is looked up once by
 * reference before it is returned. The monitor relies on that split: after failed it may send
 * another close, after unknown it keeps the reference and calls look_up again later.
 */
#include "signals/risk_selector_orders.h"

#include <charconv>

#include <fmt/format.h>

#include "journal/order_ref.h"
#include "model/order_outcome.h"
#include "signals/order_placement.h"

namespace tandrel::signals {

namespace {

std::optional<long long> read_positive(std::string_view digits) {
    // A leading zero is refused so that a number has one spelling: 7 is read, 07 and 0 are not.
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    for (const char c : digits) {
        // Refuses a sign as well, since from_chars would accept -5. A number too large for long
        // long is caught by the error code below.
        if (c < '0' || c > '9') return std::nullopt;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The failure kind decides when the adapter gives one; the message text is consulted just when the
// kind is none.
bool unknown_failure(model::OrderFailure failure, const std::string& text) {
    return failure == model::OrderFailure::outcome_unknown ||
           (failure == model::OrderFailure::none && model::is_order_outcome_unknown(text));
}

SelectorOrderOutcome filled(double quantity, std::optional<double> price) {
    SelectorOrderOutcome o;
    o.state = SelectorOrderOutcome::State::filled;
    o.filled_quantity = quantity;
    o.fill_price = price;
    return o;
}

SelectorOrderOutcome with_state(SelectorOrderOutcome::State state, std::string text) {
    SelectorOrderOutcome o;
    o.state = state;
    o.text = std::move(text);
    return o;
}

const char* state_text(model::BrokerOrderState state) {
    switch (state) {
        case model::BrokerOrderState::not_found: return "no encontrada";
        case model::BrokerOrderState::working: return "activa";
        case model::BrokerOrderState::filled: return "ejecutada";
        case model::BrokerOrderState::cancelled: return "cancelada";
        case model::BrokerOrderState::rejected: return "rechazada";
    }
    return "desconocida";
}

}  // namespace

std::optional<std::string> make_selector_order_ref(long long shadow_id, long long order_number) {
    if (shadow_id <= 0 || order_number <= 0) return std::nullopt;
    std::string ref = fmt::format("{}{}{}{}", journal::kOrderRefPrefix, shadow_id, kSelectorRefMarker, order_number);
    // Refused rather than cut short, since a shortened reference could name another order.
    if (ref.size() > journal::kOrderRefMaxLength) return std::nullopt;
    return ref;
}

std::optional<SelectorOrderRef> parse_selector_order_ref(std::string_view text) {
    if (text.size() > journal::kOrderRefMaxLength || !text.starts_with(journal::kOrderRefPrefix)) return std::nullopt;
    text.remove_prefix(journal::kOrderRefPrefix.size());
    // In tdl-41-rs2 the text left after the prefix is 41-rs2: the marker is at 2, so 41 is the
    // shadow id and 2 the order number. An engine reference such as tdl-41-2 has no marker and
    // gives no value.
    const std::size_t marker = text.find(kSelectorRefMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    const auto shadow_id = read_positive(text.substr(0, marker));
    const auto order_number = read_positive(text.substr(marker + kSelectorRefMarker.size()));
    if (!shadow_id || !order_number) return std::nullopt;
    return SelectorOrderRef{*shadow_id, *order_number};
}

// Both capabilities are optional and their pointers may be null, so they are tested before use.
// The broker must outlive this object, which keeps a reference to it.
SelectorOrders::SelectorOrders(model::BrokerAdapter& broker)
    : broker_(broker),
      referenced_(model::capability<model::ReferencedOrders>(broker)),
      lookup_(model::capability<model::OrderFateLookup>(broker)) {}

SelectorOrderOutcome SelectorOrders::open(const std::string& symbol, const std::string& action, double quantity,
                                          const model::PlaceOrderExtras& extras, const std::string& ref) {
    const model::OrderResult r =
        referenced_ ? referenced_->place_order_ref(symbol, action, quantity, "MARKET", std::nullopt, extras, ref)
                    : place_order(broker_, symbol, action, quantity, "MARKET", std::nullopt, extras);
    if (r.succeeded()) {
        const double done = r.filled_quantity.value_or(0.0);
        // A success that reports no quantity, or 0, counts as filled for the quantity asked.
        return filled(done > 0.0 ? done : quantity, r.fill_price.as_optional());
    }
    const std::string text = r.error.has_value() ? r.error.value() : r.message.value_or("desconocido");
    if (!unknown_failure(r.failure, text)) return with_state(SelectorOrderOutcome::State::failed, text);
    const SelectorOrderOutcome fate = look_up(ref);
    if (fate.state == SelectorOrderOutcome::State::unknown) {
        // Both texts are kept: why the order was unclear, and why the lookup did not settle it.
        return with_state(SelectorOrderOutcome::State::unknown, text + " (" + fate.text + ")");
    }
    return fate;
}

SelectorOrderOutcome SelectorOrders::close(const std::string& symbol, double quantity, const std::string& ref) {
    const model::TradeExecution e =
        referenced_ ? referenced_->close_position_ref(symbol, quantity, ref) : broker_.close_position(symbol, quantity);
    // As in open, a reported fill of 0 on success is taken as the quantity asked.
    if (e.success) return filled(e.filled_quantity > 0.0 ? e.filled_quantity : quantity, e.fill_price);
    if (!unknown_failure(e.failure, e.message)) return with_state(SelectorOrderOutcome::State::failed, e.message);
    const SelectorOrderOutcome fate = look_up(ref);
    if (fate.state == SelectorOrderOutcome::State::unknown) {
        return with_state(SelectorOrderOutcome::State::unknown, e.message + " (" + fate.text + ")");
    }
    // The lookup settled it, so its filled or failed replaces the unclear reply, with the quantity
    // and price the broker gives.
    return fate;
}

SelectorOrderOutcome SelectorOrders::look_up(const std::string& ref) {
    // Without a way to ask, the outcome stays unknown; calling it failed would let the caller send
    // the order a second time.
    if (!lookup_ || ref.empty()) {
        return with_state(SelectorOrderOutcome::State::unknown, "el broker no permite consultar la orden");
    }
    const std::optional<model::BrokerOrderFate> fate = lookup_->find_order(ref);
    if (!fate) return with_state(SelectorOrderOutcome::State::unknown, "el broker no responde sobre la orden " + ref);
    const std::string described = fmt::format("orden {} {} en el broker", ref, state_text(fate->state));
    switch (fate->state) {
        // A working order can still fill, so it is not final and must not be replaced.
        case model::BrokerOrderState::working:
            return with_state(SelectorOrderOutcome::State::unknown, described);
        case model::BrokerOrderState::filled:
        case model::BrokerOrderState::cancelled:
            // A cancelled order may have filled in part before: what was filled is held.
            if (fate->filled_quantity > 0.0) return filled(fate->filled_quantity, fate->average_price);
            return with_state(SelectorOrderOutcome::State::failed, described);
        case model::BrokerOrderState::not_found:
        case model::BrokerOrderState::rejected:
            return with_state(SelectorOrderOutcome::State::failed, described);
    }
    // Reached for a state outside those listed, which is treated as not settled.
    return with_state(SelectorOrderOutcome::State::unknown, described);
}

}  // namespace tandrel::signals
