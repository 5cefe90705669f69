#include "signals/execution_reports.h"

namespace tandrel::signals {

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    if (v) return *v;
    return nullptr;
}
}  // namespace

nlohmann::ordered_json report_execution_body(const std::string& token, long long signal_id,
                                             const SignalExecutionResult& result,
                                             const std::string& broker_type,
                                             const std::string& timestamp_iso) {
    nlohmann::ordered_json body;
    body["token"] = token;
    body["signal_id"] = signal_id;
    body["success"] = result.success;
    body["symbol"] = result.symbol;
    body["action"] = result.action;
    body["quantity"] = result.quantity;
    body["execution_price"] = or_null(result.execution_price);
    body["failure_reason"] = or_null(result.failure_reason);
    body["commission"] = result.commission;
    body["slippage"] = result.slippage;
    body["stop_loss_price"] = or_null(result.stop_loss_price);
    body["take_profit_price"] = or_null(result.take_profit_price);
    body["broker_type"] = broker_type;
    body["close_source"] = result.close_source;
    body["ibkr_exec_id"] = nullptr;
    body["sell_percentage"] = or_null(result.sell_percentage);
    body["kelly_fraction"] = result.kelly_fraction;
    body["timestamp"] = timestamp_iso;
    return body;
}

}  // namespace tandrel::signals

// ---------------------------------------------------------------------------------------------

#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::signals {

std::string broker_type_tag(model::BrokerAdapter& adapter, const std::optional<std::string>& execution_broker) {
    try {
        if (auto* multi = model::capability<model::MultiBroker>(adapter)) {
            if (execution_broker && !execution_broker->empty()) return "MULTI:" + platform::upper(*execution_broker);
            const model::BrokerTable table = multi->brokers();
            for (const char* name : {"ibkr", "mt5"}) {
                for (const auto& [broker_name, sub] : table) {
                    if (platform::lower(broker_name) == name && sub && sub->is_connected()) {
                        return "MULTI:" + platform::upper(name);
                    }
                }
            }
            return "MULTI:IBKR";
        }
        if (model::capability<model::IbkrSession>(adapter)) return "IBKR";
        if (model::capability<model::Mt5Account>(adapter)) return "MT5";
        if (auto* tag = model::capability<model::BrokerTypeTag>(adapter); tag && tag->broker_type() == "MT5") {
            return "MT5";
        }
        return "IBKR";
    } catch (const std::exception& e) {
        platform::get_logger("signal_poller")->warn("[BROKER-TYPE] Error detectando broker type: {}", e.what());
        return "IBKR";
    }
}

}  // namespace tandrel::signals
