#include "tws/decoders.h"

namespace tandrel::tws::decode {

msg::NextValidId next_valid_id(FieldReader& r) {
    r.skip();  // version
    return {r.next_long()};
}

msg::ManagedAccounts managed_accounts(FieldReader& r) {
    r.skip();  // version
    msg::ManagedAccounts m;
    const std::string_view list = r.next_string();
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
        std::string_view account = list.substr(start, end - start);
        while (!account.empty() && account.front() == ' ') account.remove_prefix(1);
        while (!account.empty() && account.back() == ' ') account.remove_suffix(1);
        if (!account.empty()) m.accounts.emplace_back(account);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return m;
}

msg::CurrentTime current_time(FieldReader& r) {
    r.skip();  // version
    return {r.next_long()};
}

msg::Error error(FieldReader& r, const ServerFeatures& f) {
    const int version = r.next_int();
    msg::Error e;
    if (version < 2) {
        r.next_string_into(e.message);
        return e;
    }
    e.id = r.next_long();
    e.code = r.next_int();
    r.next_string_into(e.message);
    if (f.has(Feature::advanced_order_reject) && !r.at_end()) {
        r.next_string_into(e.advancedOrderRejectJson);
    }
    return e;
}

int read_count(FieldReader& r, int fields_per_item) {
    const int count = r.next_int();
    const auto per_item = static_cast<std::size_t>(fields_per_item > 0 ? fields_per_item : 1);
    if (count < 0 || static_cast<std::size_t>(count) > r.remaining_bytes() / per_item) {
        throw DecodeError("field " + std::to_string(r.index() - 1) + ": count " +
                          std::to_string(count) + " does not fit the message");
    }
    return count;
}

}  // namespace tandrel::tws::decode
