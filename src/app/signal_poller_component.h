#pragma once
// The signal poller (signals::SignalPoller) as the shell's optional poller component.
#include <memory>
#include <string>

#include "model/optional_component_ports.h"

namespace tandrel::app {

// Builds a SignalPoller over the adapter.
std::unique_ptr<model::SignalPollerPort> make_signal_poller_component(const std::string& server_url,
                                                                      const std::string& token,
                                                                      model::BrokerAdapter& broker,
                                                                      platform::HttpClient& http);

}  // namespace tandrel::app
