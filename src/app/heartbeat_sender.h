#pragma once
// The heartbeat: a thread that tells the signal server every HEARTBEAT_INTERVAL that the client
// runs, with the adapter's positions as they stand. The answer is not read.
#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/session_context.h"
#include "server/session_requests.h"

namespace tandrel::app {

// The heartbeat's entry for one position: prices 0 when not finite; the unrealised P&L
// computed when the adapter reports 0 and both prices are known and differ; rounded to 2
// decimals; broker = the position's own broker, else the configured one, else "unknown".
server::HeartbeatPosition heartbeat_position_of(const model::Position& position,
                                                const std::string& configured_broker);
// The same entry as the body holds it.
nlohmann::ordered_json heartbeat_position(const model::Position& position, const std::string& configured_broker);

class HeartbeatSender {
public:
    explicit HeartbeatSender(const SessionContext& context);
    ~HeartbeatSender();  // stops and joins the thread
    HeartbeatSender(const HeartbeatSender&) = delete;
    HeartbeatSender& operator=(const HeartbeatSender&) = delete;

    // Starts the thread (the first heartbeat goes out at once) and returns.
    void start();
    // Ends the thread now (it also ends by itself when the host stops running).
    void stop();
    bool running() const;
    // One heartbeat: read the positions and POST them.
    void send();
    server::Heartbeat heartbeat();

private:
    void loop(std::stop_token stop);

    const SessionContext& context_;
    std::jthread thread_;
    std::atomic<bool> active_{false};
};

}  // namespace tandrel::app
