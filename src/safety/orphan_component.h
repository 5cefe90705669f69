#pragma once
// The orphan monitor as the shell's optional component (model::OrphanMonitorPort): an
// OrphanManager over the adapter with a server client of its own, and its hand-back for the
// signal paths.
//
//     components.orphan_manager = safety::make_orphan_component;
#include <memory>
#include <string>

#include "model/optional_component_ports.h"
#include "platform/http_client.h"
#include "safety/orphan_manager.h"
#include "server/server_client.h"

namespace tandrel::safety {

class OrphanComponent final : public model::OrphanMonitorPort {
public:
    OrphanComponent(model::BrokerAdapter& broker, const std::string& server_url, const std::string& master_token,
                    OrphanConfig config = {});
    ~OrphanComponent() override;

    void set_unsettled_signal_symbols(std::set<std::string> symbols) override {
        parts_->manager.set_unsettled_signal_symbols(std::move(symbols));
    }
    std::vector<model::OrphanSummary> detect_orphans_on_startup() override;
    void start() override { parts_->manager.start(); }
    void stop() override { parts_->manager.stop(); }
    // Keeps the manager and its server client alive while a signal path holds it.
    std::shared_ptr<model::OrphanHandback> handback() override {
        return std::shared_ptr<model::OrphanHandback>(parts_, &parts_->manager);
    }

    OrphanManager& manager() { return parts_->manager; }

private:
    struct Parts {
        Parts(model::BrokerAdapter& broker, const std::string& server_url, const std::string& token,
              OrphanConfig config);
        std::unique_ptr<platform::HttpClient> http;
        server::ServerClient server;
        OrphanManager manager;
    };
    std::shared_ptr<Parts> parts_;
};

std::unique_ptr<model::OrphanMonitorPort> make_orphan_component(model::BrokerAdapter& broker,
                                                               const std::string& server_url,
                                                               const std::string& master_token);

}  // namespace tandrel::safety
