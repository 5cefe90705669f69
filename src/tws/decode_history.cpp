#include "tws/decoders.h"

namespace tandrel::tws::decode {

msg::HistoricalData historical_data(FieldReader& r) {
    msg::HistoricalData m;
    m.reqId = r.next_int();
    r.next_string_into(m.startDate);
    r.next_string_into(m.endDate);
    const int count = read_count(r, 8);
    m.bars.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Bar b;
        r.next_string_into(b.date);
        b.open = r.next_double();
        b.high = r.next_double();
        b.low = r.next_double();
        b.close = r.next_double();
        b.volume = r.next_decimal();
        if (b.volume == kUnsetDecimal) b.volume = 0.0;
        b.wap = r.next_decimal();
        if (b.wap == kUnsetDecimal) b.wap = 0.0;
        b.barCount = r.next_int();
        m.bars.push_back(std::move(b));
    }
    return m;
}

}  // namespace tandrel::tws::decode
