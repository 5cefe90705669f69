#include "signals/execution_reports.h"

namespace tandrel::signals {

server::ExecutionReport execution_report(const std::string& token, long long signal_id,
                                         const SignalExecutionResult& result, const std::string& broker_type,
                                         const std::string& timestamp_iso) {
    server::ExecutionReport report;
    report.token = token;
    report.signal_id = signal_id;
    report.success = result.success;
    report.symbol = result.symbol;
    report.action = result.action;
    report.quantity = result.quantity;
    report.execution_price = result.execution_price;
    report.failure_reason = result.failure_reason;
    report.commission = result.commission;
    report.slippage = result.slippage;
    report.stop_loss_price = result.stop_loss_price;
    report.take_profit_price = result.take_profit_price;
    report.broker_type = broker_type;
    report.close_source = result.close_source;
    report.sell_percentage = result.sell_percentage;
    report.kelly_fraction = result.kelly_fraction;
    report.timestamp = timestamp_iso;
    return report;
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
