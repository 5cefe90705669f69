#include "app/signal_poller_component.h"

#include "signals/signal_poller.h"

namespace tandrel::app {

namespace {

class SignalPollerComponent final : public model::SignalPollerPort {
public:
    SignalPollerComponent(model::BrokerAdapter& broker, const std::string& server_url,
                          const std::string& token, platform::HttpClient& http)
        : poller_(broker, server_url, token, http) {}

    void start() override { poller_.start(); }
    void run_sync(std::stop_token interrupt) override { poller_.run_sync(interrupt); }
    void stop() override { poller_.stop(); }
    bool is_running() const override { return poller_.is_running(); }
    int polling_interval() const override { return poller_.get_statistics().polling_interval; }
    nlohmann::ordered_json get_statistics() const override { return poller_.get_statistics().to_json(); }
    void update_balance() override { poller_.update_balance(); }

private:
    signals::SignalPoller poller_;
};

}  // namespace

std::unique_ptr<model::SignalPollerPort> make_signal_poller_component(const std::string& server_url,
                                                                      const std::string& token,
                                                                      model::BrokerAdapter& broker,
                                                                      platform::HttpClient& http) {
    return std::make_unique<SignalPollerComponent>(broker, server_url, token, http);
}

}  // namespace tandrel::app
