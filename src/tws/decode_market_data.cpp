#include "tws/decoders.h"

namespace tandrel::tws::decode {

msg::TickPrice tick_price(FieldReader& r) {
    r.skip();  // version (3)
    msg::TickPrice m;
    m.reqId = r.next_int();
    m.tickType = r.next_int();
    m.price = r.next_double();
    m.size = r.next_decimal();
    m.attrMask = r.next_int();
    return m;
}

msg::TickSize tick_size(FieldReader& r) {
    r.skip();
    msg::TickSize m;
    m.reqId = r.next_int();
    m.tickType = r.next_int();
    m.size = r.next_decimal();
    return m;
}

msg::TickGeneric tick_generic(FieldReader& r) {
    r.skip();
    msg::TickGeneric m;
    m.reqId = r.next_int();
    m.tickType = r.next_int();
    m.value = r.next_double();
    return m;
}

void tick_string_view(FieldReader& r, msg::TickStringView& tick) {
    r.skip();
    tick.reqId = r.next_int();
    tick.tickType = r.next_int();
    tick.value = r.next_string();
}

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
