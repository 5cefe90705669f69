#include "tws/message_ids.h"
#include "tws/requests.h"
#include "tws/wire.h"

namespace tandrel::tws {

Contract Contract::stock(std::string symbol, std::string exchange, std::string currency) {
    Contract c;
    c.symbol = std::move(symbol);
    c.secType = "STK";
    c.exchange = std::move(exchange);
    c.currency = std::move(currency);
    return c;
}

namespace request {

std::string req_contract_details(const ServerFeatures& features, int req_id,
                                 const Contract& contract) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_contract_data)).add_int(8).add_int(req_id);
    w.add_int(contract.conId)
        .add_string(contract.symbol)
        .add_string(contract.secType)
        .add_string(contract.lastTradeDateOrContractMonth)
        .add_double(contract.strike)
        .add_string(contract.right)
        .add_string(contract.multiplier)
        .add_string(contract.exchange)
        .add_string(contract.primaryExchange)
        .add_string(contract.currency)
        .add_string(contract.localSymbol)
        .add_string(contract.tradingClass)
        .add_bool(contract.includeExpired)
        .add_string(contract.secIdType)
        .add_string(contract.secId);
    if (features.has(Feature::bond_issuer_id)) w.add_string(contract.issuerId);
    return w.take_payload();
}

}  // namespace request
}  // namespace tandrel::tws
