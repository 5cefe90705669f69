#include "tws/message_ids.h"
#include "tws/requests.h"
#include "tws/wire.h"

namespace tandrel::tws::request {

std::string req_mkt_data(int req_id, const Contract& contract, std::string_view generic_tick_list,
                         bool snapshot, bool regulatory_snapshot) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_mkt_data)).add_int(11).add_int(req_id);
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
        .add_string(contract.tradingClass);
    if (contract.secType == "BAG") w.add_int(0);  // no combo legs
    w.add_bool(false);                             // no delta-neutral contract
    w.add_string(generic_tick_list).add_bool(snapshot).add_bool(regulatory_snapshot);
    w.add_string("");  // market data options
    return w.take_payload();
}

std::string cancel_mkt_data(int req_id) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::cancel_mkt_data)).add_int(1).add_int(req_id);
    return w.take_payload();
}

}  // namespace tandrel::tws::request
