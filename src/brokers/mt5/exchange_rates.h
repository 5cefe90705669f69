#pragma once
// The rate of one currency to another: the terminal's pair (such as EURUSD, never translated)
// first, then the public exchange-rate service at {base}/v6/latest/{from}. Rates are not
// cached: every call asks again.
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "brokers/mt5/mt5_connection.h"
#include "platform/http_client.h"

namespace tandrel::brokers::mt5 {

inline constexpr const char* kDefaultExchangeRateUrl = "https://open.er-api.com";

class ExchangeRates {
public:
    // http null: the service is not asked.
    ExchangeRates(Mt5Connection& connection, std::shared_ptr<platform::HttpClient> http, std::string base_url);

    std::optional<double> rate(const std::string& from, const std::string& to = "USD");

private:
    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    const std::shared_ptr<platform::HttpClient> http_;
    const std::string base_url_;
};

}  // namespace tandrel::brokers::mt5
