#include "safety/orphan_component.h"

namespace tandrel::safety {

namespace {
std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}
}  // namespace

OrphanComponent::Parts::Parts(model::BrokerAdapter& broker, const std::string& server_url, const std::string& token,
                              OrphanConfig config)
    : http(platform::make_http_client()),
      server(*http, without_trailing_slash(server_url)),
      manager(broker, server, token, std::move(config)) {}

OrphanComponent::OrphanComponent(model::BrokerAdapter& broker, const std::string& server_url,
                                 const std::string& master_token, OrphanConfig config)
    : parts_(std::make_shared<Parts>(broker, server_url, master_token, std::move(config))) {}

OrphanComponent::~OrphanComponent() {
    // The signal paths may still hold the hand-back; the monitor thread ends here.
    parts_->manager.stop();
}

std::vector<model::OrphanSummary> OrphanComponent::detect_orphans_on_startup() {
    std::vector<model::OrphanSummary> summaries;
    for (const OrphanPosition& o : parts_->manager.detect_orphans_on_startup()) {
        summaries.push_back(model::OrphanSummary{o.symbol, o.direction, o.quantity, o.entry_price});
    }
    return summaries;
}

std::unique_ptr<model::OrphanMonitorPort> make_orphan_component(model::BrokerAdapter& broker,
                                                               const std::string& server_url,
                                                               const std::string& master_token) {
    return std::make_unique<OrphanComponent>(broker, server_url, master_token);
}

}  // namespace tandrel::safety
