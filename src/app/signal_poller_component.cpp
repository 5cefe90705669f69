#include "app/signal_poller_component.h"

#include "app/order_journal.h"
#include "app/risk_selector_component.h"
#include "safety/close_window_openings.h"
#include "signals/signal_poller.h"

namespace tandrel::app {

namespace {

signals::SignalPollerOptions poller_options() {
    signals::SignalPollerOptions options;
    options.journal = open_order_journal("signal_poller");
    options.opening_window = std::make_shared<safety::CloseWindowOpenings>();
    options.risk_selector = risk_selector_instance;
    return options;
}

class SignalPollerComponent final : public model::SignalPollerPort {
public:
    SignalPollerComponent(model::BrokerAdapter& broker, const std::string& server_url,
                          const std::string& token, platform::HttpClient& http)
        : poller_(broker, server_url, token, http, poller_options()) {}

    void start() override { poller_.start(); }
    void run_sync(std::stop_token interrupt) override { poller_.run_sync(interrupt); }
    void stop() override { poller_.stop(); }
    bool is_running() const override { return poller_.is_running(); }
    int polling_interval() const override { return poller_.get_statistics().polling_interval; }
    nlohmann::ordered_json get_statistics() const override { return poller_.get_statistics().to_json(); }
    void update_balance() override { poller_.update_balance(); }
    void set_orphan_handback(std::shared_ptr<model::OrphanHandback> orphans) override {
        poller_.set_orphan_handback(std::move(orphans));
    }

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
