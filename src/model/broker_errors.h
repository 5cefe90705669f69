#pragma once
// The broker error kinds. Adapters raise them only where their behaviour says so (construction,
// the Interactive Brokers connect, three MetaTrader 5 reads); everything else reports failure
// in its result.
#include <stdexcept>
#include <string>

namespace tandrel::model {

// Common base: carries the message text (what()).
class BrokerError : public std::runtime_error {
public:
    explicit BrokerError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// No connection, or the connection attempt failed.
class BrokerConnectionError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

// A broker setting of the configuration file that cannot be used (the text names the key).
// Raised by adapter construction instead of falling back to a default.
class BrokerConfigError : public BrokerConnectionError {
public:
    using BrokerConnectionError::BrokerConnectionError;
};

// A broker operation failed.
class BrokerExecutionError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

// Complete the family; raised by no component today.
class InsufficientFundsError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

class InvalidOrderError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

}  // namespace tandrel::model
