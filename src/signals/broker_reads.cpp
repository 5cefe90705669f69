#include "signals/broker_reads.h"

namespace tandrel::signals {

std::optional<std::vector<model::Position>> read_positions(model::BrokerAdapter& broker, std::string* error) {
    try {
        auto positions = broker.get_positions();
        if (!positions && error) *error = "sin valor";
        return positions;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    } catch (...) {
        if (error) *error = "error desconocido";
    }
    return std::nullopt;
}

std::optional<model::AccountInfo> read_account_info(model::BrokerAdapter& broker, std::string* error) {
    try {
        auto info = broker.get_account_info();
        if (!info && error) *error = "sin valor";
        return info;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    } catch (...) {
        if (error) *error = "error desconocido";
    }
    return std::nullopt;
}

}  // namespace tandrel::signals
