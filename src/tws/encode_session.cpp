#include <fmt/format.h>

#include "tws/message_ids.h"
#include "tws/requests.h"
#include "tws/wire.h"

namespace tandrel::tws::request {

namespace {
FieldWriter start(OutMsg id) {
    FieldWriter w;
    w.add_int(static_cast<int>(id));
    return w;
}
}  // namespace

std::string handshake(int min_version, int max_version) {
    // The version range is the one message without NUL terminators.
    std::string out("API\0", 4);
    append_frame(out, fmt::format("v{}..{}", min_version, max_version));
    return out;
}

std::string start_api(int client_id, std::string_view optional_capabilities) {
    auto w = start(OutMsg::start_api);
    w.add_int(2).add_int(client_id).add_string(optional_capabilities);
    return w.take_payload();
}

std::string req_ids(int num_ids) {
    auto w = start(OutMsg::req_ids);
    w.add_int(1).add_int(num_ids);
    return w.take_payload();
}

std::string req_current_time() {
    auto w = start(OutMsg::req_current_time);
    w.add_int(1);
    return w.take_payload();
}

std::string req_managed_accounts() {
    auto w = start(OutMsg::req_managed_accts);
    w.add_int(1);
    return w.take_payload();
}

std::string req_market_data_type(int market_data_type) {
    auto w = start(OutMsg::req_market_data_type);
    w.add_int(1).add_int(market_data_type);
    return w.take_payload();
}

}  // namespace tandrel::tws::request
