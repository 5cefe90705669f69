#include "tws/message_ids.h"
#include "tws/requests.h"
#include "tws/wire.h"

namespace tandrel::tws::request {

namespace {
FieldWriter start(OutMsg id, int version) {
    FieldWriter w;
    w.add_int(static_cast<int>(id)).add_int(version);
    return w;
}
}  // namespace

std::string req_positions() { return start(OutMsg::req_positions, 1).take_payload(); }

std::string cancel_positions() { return start(OutMsg::cancel_positions, 1).take_payload(); }

std::string req_account_updates(bool subscribe, std::string_view account) {
    auto w = start(OutMsg::req_account_data, 2);
    w.add_bool(subscribe).add_string(account);
    return w.take_payload();
}

std::string req_account_summary(int req_id, std::string_view group, std::string_view tags) {
    auto w = start(OutMsg::req_account_summary, 1);
    w.add_int(req_id).add_string(group).add_string(tags);
    return w.take_payload();
}

std::string cancel_account_summary(int req_id) {
    auto w = start(OutMsg::cancel_account_summary, 1);
    w.add_int(req_id);
    return w.take_payload();
}

}  // namespace tandrel::tws::request
