// The client program as a user runs it, with two test adapters in its broker registry ("ibkr":
// an Interactive Brokers-like account DU5550001 holding AAPL and a short TSLA; "multi": two
// scripted brokers), and its server calls sent to the simulator the test started
// (TANDREL_TEST_SERVER_URL) in place of the configured market's address.
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "app/tandrel_config.h"
#include "shell_test_support.h"

namespace {

using namespace tandrel;

// Rewrites the market's base address to the simulator's, everything else unchanged.
class RedirectingHttp final : public platform::HttpClient {
public:
    RedirectingHttp(std::string from, std::string to)
        : from_(std::move(from)), to_(std::move(to)), real_(platform::make_http_client()) {}
    platform::HttpResponse get(const std::string& url, const platform::HttpRequest& request) override {
        return real_->get(rewrite(url), request);
    }
    platform::HttpResponse post_json(const std::string& url, const nlohmann::ordered_json& body,
                                     const platform::HttpRequest& request) override {
        return real_->post_json(rewrite(url), body, request);
    }

private:
    std::string rewrite(const std::string& url) const {
        return url.rfind(from_, 0) == 0 ? to_ + url.substr(from_.size()) : url;
    }
    std::string from_;
    std::string to_;
    std::unique_ptr<platform::HttpClient> real_;
};

}  // namespace

int main() {
    const char* target = std::getenv("TANDREL_TEST_SERVER_URL");
    static RedirectingHttp http(app::TandrelConfig::get_server_url("NASDAQ"), target ? target : "");

    app::EntryOptions options;
    options.extra_brokers = [](app::BrokerFactory& factory) {
        factory.register_broker("ibkr", [](const nlohmann::json&) {
            auto adapter = std::make_unique<app::testing::TestIbkrAdapter>();
            adapter->set_account_id("DU5550001");
            adapter->set_positions(std::vector<model::Position>{
                app::testing::position("AAPL", 10, 150.0, 151.25, 0.0),
                app::testing::position("TSLA", -100, 10.00, 10.50, 0.0)});
            return std::unique_ptr<model::BrokerAdapter>(std::move(adapter));
        });
        factory.register_broker("multi", [](const nlohmann::json&) {
            auto adapter = std::make_unique<app::testing::TestMultiAdapter>();
            adapter->positions_by_broker = {
                {"ibkr", std::vector<model::Position>{app::testing::position("AAPL", 4, 100, 101, 4)}},
                {"mt5", std::vector<model::Position>{}}};
            adapter->set_positions(std::vector<model::Position>{
                app::testing::position("AAPL", 4, 100, 101, 4, "ibkr")});
            return std::unique_ptr<model::BrokerAdapter>(std::move(adapter));
        });
    };
    options.services = [](app::TradingTandrelServices& services) { services.http = &http; };
    return app::run_tandrel(options);
}
