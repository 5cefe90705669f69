// How the transport reads TWS's error messages: the log line of each class, and the
// subscriptions asked for again when TWS comes back to IB having lost them (1101).
#include <fmt/format.h>

#include "platform/log.h"
#include "tws/transport.h"
#include "tws/requests.h"
#include "tws/tws_log.h"

namespace tandrel::tws {

void Transport::log_error_message(const msg::Error& e) {
    // One logger for the whole switch: clang's AddressSanitizer at -O1 misreads the lifetimes of
    // temporaries destroyed in a block the optimiser merges across case labels.
    const auto log = logger();
    if (!is_known_message(e.code)) {
        log->info("[TWS] notice {} (id {}), a code this client does not know: read as informational: {}",
                  e.code, e.id, e.message);
        return;
    }
    switch (classify_message(e.code)) {
        case MessageClass::connectivity:
            if (e.code == kIbLinkLostCode) {
                log->warn("[TWS] TWS lost its connection to IB (1100): {}", e.message);
            } else if (e.code == kIbLinkRestoredDataLostCode) {
                log->warn("[TWS] TWS is back in touch with IB, subscriptions lost (1101): {}", e.message);
            } else if (e.code == kIbLinkRestoredCode) {
                log->warn("[TWS] TWS is back in touch with IB, data kept (1102): {}", e.message);
            } else {
                log->warn("[TWS] connectivity {}: {}", e.code, e.message);
            }
            break;
        case MessageClass::informational:
            log->debug("[TWS] notice {} (id {}): {}", e.code, e.id, e.message);
            break;
        case MessageClass::refused:
        case MessageClass::order_kept:
        case MessageClass::market_data:
            log->warn("[TWS] error {} (id {}): {}", e.code, e.id, e.message);
            break;
    }
}

// TWS is back in touch with IB but lost the subscriptions: ask again for those connect() made
// (positions, account updates) and let the next account summary request subscribe anew.
void Transport::resubscribe_after_data_loss() {
    if (!connected_) return;
    logger()->info("[TWS] asking again for positions{}{} after 1101",
                   account_.empty() ? "" : ", account updates of " + account_,
                   state_.account_summary_subscription() ? ", account summary" : "");
    send(request::req_positions());
    if (!account_.empty()) send(request::req_account_updates(true, account_));
    if (const auto subscription = state_.account_summary_subscription()) {
        send(request::cancel_account_summary(*subscription));
        state_.set_account_summary_subscription(std::nullopt);
    }
}

}  // namespace tandrel::tws
