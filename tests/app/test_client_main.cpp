// The client with one broker only, "test" (a do-nothing adapter that never connects), for the
// end-to-end tests of the first-run wizard and the start menu. Built only with the tests; the
// product's registry stays as it is.
#include "app/entry.h"
#include "test_adapters.h"

int main() {
    tandrel::app::EntryOptions options;
    options.extra_brokers = [](tandrel::app::BrokerFactory& factory) {
        // Only the test adapter, so the broker menu is the same whatever this build offers.
        factory.clear();
        factory.register_broker("test", [](const nlohmann::json& config) {
            return std::make_unique<tandrel::app::testing::TestAdapter>(config);
        });
    };
    // Without the market calendar, so that the start shows how an absent component is reported.
    options.components = [](tandrel::app::ShellComponents& components) { components.market_calendar.reset(); };
    return tandrel::app::run_tandrel(options);
}
