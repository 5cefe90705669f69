#pragma once
// The orphan monitor's calls to the signal server, each with its log lines: the positions the
// server knows, the report of a new orphan, the transfer back to the server, the report of a
// close (partial_close, falling back to closed). Every call is best effort: a failure is logged
// and answered with nothing; none is repeated. The master token travels in each call.
#include <map>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "safety/orphan_position.h"
#include "server/server_client.h"

namespace tandrel::safety {

struct KnownPosition {
    double quantity = 0.0;
    std::optional<long long> trade_id;
    double entry_price = 0.0;
    bool is_orphan = false;
};
// match key -> the server's position.
using KnownPositions = std::map<std::string, KnownPosition>;

struct CloseReport {
    double quantity_closed = 0.0;
    double quantity_remaining = 0.0;  // before this close was deducted
    double close_price = 0.0;
    std::string reason_code;
    double net_profit = 0.0;
};

class OrphanServerLink {
public:
    OrphanServerLink(server::ServerClient& server, std::string token);

    // Empty on any failure.
    KnownPositions known_positions();
    // The trade id the server gave the orphan, if any.
    std::optional<long long> report_detected(const OrphanPosition& orphan);
    bool transfer(const OrphanPosition& orphan, std::optional<long long> signal_id);
    void report_close(const OrphanPosition& orphan, const CloseReport& close);

private:
    server::ServerClient& server_;
    const std::string token_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::safety
