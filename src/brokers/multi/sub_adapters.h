#pragma once
// The sub-adapters of the multi-broker manager in production: "ibkr" -> IBKRAdapter, "mt5" ->
// MT5Adapter, built from the broker's own configuration map the way the single-broker choice
// builds them, with the client's shutdown request.
#include <memory>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "brokers/multi/multi_broker_manager.h"

namespace tandrel::brokers::multi {

// Unknown names give null. The MT5 adapter takes "python" and "bridge_script" from its own map.
SubAdapterFactory default_sub_adapter_factory(std::stop_token stop);

}  // namespace tandrel::brokers::multi
