#include "tws/message_ids.h"
#include "tws/requests.h"
#include "tws/wire.h"

namespace tandrel::tws::request {

std::string req_historical_data(int req_id, const Contract& contract,
                                const HistoricalDataRequest& request) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::req_historical_data)).add_int(req_id);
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
        .add_bool(contract.includeExpired);
    w.add_string(request.endDateTime)
        .add_string(request.barSizeSetting)
        .add_string(request.durationStr)
        .add_int(request.useRTH ? 1 : 0)
        .add_string(request.whatToShow)
        .add_int(request.formatDate);
    if (contract.secType == "BAG") w.add_int(0);  // no combo legs
    w.add_bool(request.keepUpToDate);
    w.add_string("");  // chart options
    return w.take_payload();
}

std::string cancel_historical_data(int req_id) {
    FieldWriter w;
    w.add_int(static_cast<int>(OutMsg::cancel_historical_data)).add_int(1).add_int(req_id);
    return w.take_payload();
}

}  // namespace tandrel::tws::request
