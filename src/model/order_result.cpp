#include "model/order_result.h"

#include <cmath>

#include "platform/log.h"

namespace tandrel::model {

namespace {

template <class T>
void put(nlohmann::ordered_json& j, const char* key, const Field<T>& field) {
    if (!field.present()) return;
    if (field.is_null()) {
        j[key] = nullptr;
    } else {
        j[key] = field.value();
    }
}

// Reads one key of an outside keyed form into a Field: missing stays absent, null is null, a
// value of the wrong type is dropped (absent).
template <class J>
class KeyReader {
public:
    explicit KeyReader(const J& keyed) : keyed_(keyed) {}

    // Returns the value when the key holds one; sets the null/absent state otherwise.
    template <class T, class Convert>
    Field<T> read(const char* key, Convert convert) const {
        if (!keyed_.is_object()) return {};
        auto it = keyed_.find(key);
        if (it == keyed_.end()) return {};
        if (it->is_null()) return std::nullopt;
        std::optional<T> value = convert(*it);
        if (!value) {
            platform::get_logger("broker_adapter")
                ->debug("OrderResult: key '{}' has an unexpected type ({}), ignored", key, it->type_name());
            return {};
        }
        return std::move(*value);
    }

private:
    const J& keyed_;
};

template <class J>
std::optional<double> as_number(const J& v) {
    if (!v.is_number()) return std::nullopt;  // booleans are not numbers here
    const double d = v.template get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

template <class J>
std::optional<bool> as_bool(const J& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.template get<bool>();
}

template <class J>
std::optional<std::string> as_text(const J& v) {
    if (!v.is_string()) return std::nullopt;
    return v.template get<std::string>();
}

template <class J>
std::optional<std::vector<std::string>> as_text_list(const J& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.template get<std::string>());
    }
    return out;
}

template <class J>
double number_or(const J& obj, const char* key, double fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    return as_number(*it).value_or(fallback);
}

template <class J>
std::optional<std::vector<BrokerFill>> as_fills(const J& v) {
    if (!v.is_object()) return std::nullopt;
    std::vector<BrokerFill> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_object()) return std::nullopt;
        BrokerFill fill;
        fill.broker = it.key();
        if (auto fp = it->find("fill_price"); fp != it->end()) fill.fill_price = as_number(*fp);
        fill.quantity = number_or(*it, "quantity", 0.0);
        if (auto s = it->find("success"); s != it->end()) fill.success = as_bool(*s).value_or(false);
        out.push_back(std::move(fill));
    }
    return out;
}

template <class J>
std::optional<std::vector<BrokerVeto>> as_vetoes(const J& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<BrokerVeto> out;
    for (const auto& item : v) {
        if (!item.is_object()) return std::nullopt;
        BrokerVeto veto;
        if (auto b = item.find("broker"); b != item.end()) veto.broker = as_text(*b).value_or("");
        if (auto s = item.find("symbol"); s != item.end()) veto.symbol = as_text(*s).value_or("");
        veto.broker_price = number_or(item, "broker_price", 0.0);
        veto.reference_price = number_or(item, "reference_price", 0.0);
        veto.deviation_pct = number_or(item, "deviation_pct", 0.0);
        out.push_back(std::move(veto));
    }
    return out;
}

template <class J>
OrderResult read_order_result(const J& keyed) {
    const KeyReader<J> r(keyed);
    OrderResult result;
    result.success = r.template read<bool>("success", as_bool<J>);
    result.fill_price = r.template read<double>("fill_price", as_number<J>);
    result.filled_quantity = r.template read<double>("filled_quantity", as_number<J>);
    result.message = r.template read<std::string>("message", as_text<J>);
    result.error = r.template read<std::string>("error", as_text<J>);
    result.commission = r.template read<double>("commission", as_number<J>);
    result.order_id = r.template read<std::string>("order_id", as_text<J>);
    result.status = r.template read<std::string>("status", as_text<J>);
    result.brokers_executed = r.template read<std::vector<std::string>>("brokers_executed", as_text_list<J>);
    result.fills_by_broker = r.template read<std::vector<BrokerFill>>("fills_by_broker", as_fills<J>);
    result.vetoed_brokers = r.template read<std::vector<BrokerVeto>>("vetoed_brokers", as_vetoes<J>);
    return result;
}

}  // namespace

nlohmann::ordered_json BrokerVeto::to_json() const {
    nlohmann::ordered_json j;
    j["broker"] = broker;
    j["symbol"] = symbol;
    j["broker_price"] = broker_price;
    j["reference_price"] = reference_price;
    j["deviation_pct"] = deviation_pct;
    return j;
}

nlohmann::ordered_json OrderResult::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put(j, "success", success);
    put(j, "fill_price", fill_price);
    put(j, "filled_quantity", filled_quantity);
    put(j, "message", message);
    put(j, "error", error);
    put(j, "commission", commission);
    put(j, "order_id", order_id);
    put(j, "status", status);
    put(j, "brokers_executed", brokers_executed);
    if (fills_by_broker.present()) {
        if (fills_by_broker.is_null()) {
            j["fills_by_broker"] = nullptr;
        } else {
            nlohmann::ordered_json fills = nlohmann::ordered_json::object();
            for (const auto& fill : fills_by_broker.value()) fills[fill.broker] = fill.to_json();
            j["fills_by_broker"] = std::move(fills);
        }
    }
    if (vetoed_brokers.present()) {
        if (vetoed_brokers.is_null()) {
            j["vetoed_brokers"] = nullptr;
        } else {
            nlohmann::ordered_json vetoes = nlohmann::ordered_json::array();
            for (const auto& veto : vetoed_brokers.value()) vetoes.push_back(veto.to_json());
            j["vetoed_brokers"] = std::move(vetoes);
        }
    }
    return j;
}

OrderResult OrderResult::from_json(const nlohmann::ordered_json& keyed) { return read_order_result(keyed); }
OrderResult OrderResult::from_json(const nlohmann::json& keyed) { return read_order_result(keyed); }

}  // namespace tandrel::model
