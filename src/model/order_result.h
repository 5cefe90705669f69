#pragma once
// OrderResult: the keyed result of an adapter's place_order. Each adapter fills its own set of
// keys (the Interactive Brokers adapter always writes fill_price, 0.0 when it has none; MT5
// writes null; the multi-broker adapter writes no error key), so every key is a Field that is
// absent, null or holds a value. Callers read every key with a default of their own:
//     double price = result.fill_price.value_or(resolved_price);   // absent or null -> default
//     std::string why = result.error.value_or("Error desconocido en broker");
//     bool key_there = result.fill_price.present();                 // null counts as present
#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/order_failure.h"
#include "model/trading_types.h"

namespace tandrel::model {

// One key of a keyed result: absent (default), null, or a value.
//   Field<double> a;                 // absent: the key is not written
//   Field<double> b = std::nullopt;  // present and null
//   Field<double> c = 12.5;          // present with a value
//   Field<double> d = opt;           // std::optional<double>: its value, or null when empty
template <class T>
class Field {
public:
    Field() = default;
    Field(std::nullopt_t) : state_(State::null_value) {}
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, Field> &&
                 !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
                 !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
                 std::constructible_from<T, U>)
    Field(U&& value) : state_(State::has_value), value_(std::forward<U>(value)) {}
    Field(std::optional<T> value)
        : state_(value ? State::has_value : State::null_value), value_(value ? std::move(*value) : T{}) {}

    bool present() const { return state_ != State::absent; }   // key is in the result
    bool is_null() const { return state_ == State::null_value; }
    bool has_value() const { return state_ == State::has_value; }

    // Throws std::logic_error when there is no value.
    const T& value() const {
        if (!has_value()) throw std::logic_error("Field has no value");
        return value_;
    }
    T value_or(T fallback) const { return has_value() ? value_ : std::move(fallback); }
    std::optional<T> as_optional() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }
    const T* get() const { return has_value() ? &value_ : nullptr; }

    void reset() { *this = Field{}; }  // back to absent

    friend bool operator==(const Field& a, const Field& b) {
        return a.state_ == b.state_ && (a.state_ != State::has_value || a.value_ == b.value_);
    }

private:
    enum class State : unsigned char { absent, null_value, has_value };
    State state_ = State::absent;
    T value_{};
};

// A broker left out of a multi-broker execution because its price deviated from the master's.
struct BrokerVeto {
    std::string broker;  // lower-case
    std::string symbol;
    double broker_price = 0.0;
    double reference_price = 0.0;
    double deviation_pct = 0.0;  // abs(broker - reference) / reference, a fraction

    nlohmann::ordered_json to_json() const;  // {broker, symbol, broker_price, reference_price, deviation_pct}
};

struct OrderResult {
    Field<bool> success;              // the order was filled or accepted
    Field<double> fill_price;         // average fill price
    Field<double> filled_quantity;
    Field<std::string> message;       // outcome text
    Field<std::string> error;         // failure text; null on success
    Field<double> commission;
    Field<std::string> order_id;
    Field<std::string> status;        // OrderStatus text, or "UNKNOWN"
    Field<std::vector<std::string>> brokers_executed;  // multi-broker: brokers that succeeded
    Field<std::vector<BrokerFill>> fills_by_broker;    // multi-broker: one per broker sent an order
    Field<std::vector<BrokerVeto>> vetoed_brokers;     // multi-broker: price-gate vetoes
    // Why it failed, set where it failed; not part of the keyed form.
    OrderFailure failure = OrderFailure::none;

    // The usual read of success (absent or null = false).
    bool succeeded() const { return success.value_or(false); }

    // Keyed form in the key order above; absent keys are left out, null keys are null.
    // fills_by_broker is an object: broker name -> {fill_price, quantity, success}.
    nlohmann::ordered_json to_json() const;

    // Reads a keyed form. Never throws: a key that is missing stays absent, a null stays null,
    // a value of the wrong type is taken as absent (and logged at debug level).
    static OrderResult from_json(const nlohmann::ordered_json& keyed);
    static OrderResult from_json(const nlohmann::json& keyed);
};

}  // namespace tandrel::model
