#include "tws/decoders.h"
#include "tws/frequent_layouts.h"

namespace tandrel::tws::decode {

msg::TickPrice tick_price(FieldReader& r) {
    msg::TickPrice m;
    layout::tick_price(r, m);
    return m;
}

msg::TickSize tick_size(FieldReader& r) {
    msg::TickSize m;
    layout::tick_size(r, m);
    return m;
}

msg::TickGeneric tick_generic(FieldReader& r) {
    msg::TickGeneric m;
    layout::tick_generic(r, m);
    return m;
}

void tick_string_view(FieldReader& r, msg::TickStringView& tick) { layout::tick_string(r, tick); }

msg::TickSnapshotEnd tick_snapshot_end(FieldReader& r) {
    r.skip();
    return {r.next_int()};
}

msg::MarketDataType market_data_type(FieldReader& r) {
    r.skip();
    msg::MarketDataType m;
    m.reqId = r.next_int();
    m.marketDataType = r.next_int();
    return m;
}

}  // namespace tandrel::tws::decode
