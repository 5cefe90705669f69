#pragma once
// Adapter reads that never throw: the error text (the exception's, or "sin valor" when the
// adapter answered nothing) goes to *error when asked for.
#include <optional>
#include <string>
#include <vector>

#include "model/broker_adapter.h"

namespace tandrel::signals {

std::optional<std::vector<model::Position>> read_positions(model::BrokerAdapter& broker,
                                                           std::string* error = nullptr);
std::optional<model::AccountInfo> read_account_info(model::BrokerAdapter& broker, std::string* error = nullptr);

}  // namespace tandrel::signals
