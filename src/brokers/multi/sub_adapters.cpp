/*
 * Supplies the function that builds a broker adapter from its name and configuration map. Both
 * adapters receive the same stop token, so one shutdown request reaches each of them.
 */
#include "brokers/multi/sub_adapters.h"

#include "brokers/ibkr/ibkr_adapter.h"
#include "brokers/mt5/mt5_adapter.h"
#include "platform/json_read.h"

namespace tandrel::brokers::multi {

SubAdapterFactory default_sub_adapter_factory(std::stop_token stop) {
    // The token is captured by value because the returned function outlives this call. Each call
    // builds a new adapter; nothing is cached here.
    return [stop](const std::string& broker_name, const nlohmann::json& config) -> std::shared_ptr<model::BrokerAdapter> {
        if (broker_name == "ibkr") {
            ibkr::IbkrAdapterOptions options;
            options.stop = stop;
            return std::make_shared<ibkr::IBKRAdapter>(config, std::move(options));
        }
        if (broker_name == "mt5") {
            mt5::Mt5AdapterOptions options;
            options.terminal.python = platform::json_read::get_string(config, "python");
            options.terminal.bridge_script = platform::json_read::get_string(config, "bridge_script");
            options.stop = stop;
            return std::make_shared<mt5::MT5Adapter>(config, std::move(options));
        }
        return nullptr;
    };
}

}  // namespace tandrel::brokers::multi
