#include "brokers/ibkr/instruments.h"

#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/log.h"
#include "tws/blocking_requests.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {


std::string instrument_key(const tws::Contract& c) {
    if (c.conId != 0) return std::to_string(c.conId);
    return fmt::format("{}|{}|{}|{}|{}|{}", c.symbol, c.secType, c.localSymbol, c.lastTradeDateOrContractMonth,
                       c.strike, c.right);
}

}  // namespace

bool is_stock(const tws::Contract& contract) { return contract.secType.empty() || contract.secType == "STK"; }

bool is_stock_of(const tws::Contract& contract, const std::string& symbol) {
    if (contract.symbol != symbol) return false;
    if (is_stock(contract)) return true;
    note_not_a_stock(contract);
    return false;
}

void note_not_a_stock(const tws::Contract& contract) {
    static std::mutex mutex;
    static std::set<std::string> noted;
    {
        std::lock_guard lock(mutex);
        if (!noted.insert(instrument_key(contract)).second) return;
    }
    log()->info("[IBKR] posición {} {} no es una acción: no se toca", describe_instrument(contract),
                contract.secType);
}

std::string describe_instrument(const tws::Contract& c) {
    if (is_stock(c)) return c.symbol;
    if (!c.localSymbol.empty()) return fmt::format("{} ({})", c.symbol, c.localSymbol);
    std::string text = c.symbol;
    if (!c.lastTradeDateOrContractMonth.empty()) text += " " + c.lastTradeDateOrContractMonth;
    if (c.strike != 0.0) text += fmt::format(" {}", c.strike);
    if (!c.right.empty()) text += " " + c.right;
    return text;
}

tws::Contract closing_contract(tws::Connection& c, const tws::Position& p) {
    tws::Contract contract = p.contract;
    if (contract.conId == 0) {
        auto details = request_contract_details(c, contract, 10s);
        if (!details.items.empty()) contract = details.items.front().contract;
    }
    if (contract.exchange.empty()) contract.exchange = "SMART";
    return contract;
}

}  // namespace tandrel::brokers::ibkr
