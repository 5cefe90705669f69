#pragma once
// The fractional-mode notices once per start, right after the broker connection: an Interactive
// Brokers account below the fractional threshold learns that fractional shares now apply to
// longs, not shorts; a MetaTrader 5 account below it whose broker has no fractional lots learns
// that most trades come out at quantity zero. The notices only inform: nothing here changes
// sizing, and every failure is a warning. Runs on the main thread; each window blocks it until
// the user closes it.
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/desktop_dialogs.h"

namespace tandrel::app {

class FractionalNotices {
public:
    // dialogs may be null (no desktop): the notices are then skipped with a warning.
    explicit FractionalNotices(model::DesktopDialogs* dialogs);

    // broker_name: the configured broker ("ibkr", "mt5", "multi"); broker: the adapter.
    void check(const std::string& broker_name, model::BrokerAdapter& broker);

private:
    void check_broker(const std::string& key, model::BrokerAdapter& adapter);
    void show_ibkr_notice(double capital);
    void show_mt5_notice(model::BrokerAdapter& adapter, double capital);

    model::DesktopDialogs* dialogs_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::app
