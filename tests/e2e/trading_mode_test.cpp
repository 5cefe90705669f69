// One trading mode per connection. The simulated TWS listens on a free port, none of the four
// that name a mode, and holds the paper account DU1234567: the account decides, so the banner,
// every full registration, the heartbeats and the position syncs all say paper.
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

std::vector<Json> bodies_of(tools::TradingSession& session, const std::string& path) {
    std::vector<Json> out;
    const Json answer = session.server().control().get_ok("/requests?path=" + path);
    for (const Json& r : answer.value("requests", Json::array())) {
        out.push_back(Json::parse(r.value("body", std::string("{}")), nullptr, false));
    }
    return out;
}

TEST(TradingMode, APaperAccountOnAnotherPortIsPaperInTheBannerRegistrationHeartbeatAndSync) {
    tools::TradingSession session(options_for(scenario_with(Json::array()), "paper-mode"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    const int tws_port = session.tws().port();
    ASSERT_TRUE(tws_port != 4001 && tws_port != 4002 && tws_port != 7496 && tws_port != 7497) << tws_port;

    const std::string console = session.client().output();
    EXPECT_NE(console.find("[TARGET] Mode: PAPER TRADING\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("LIVE TRADING"), std::string::npos) << console;

    int full_registrations = 0;
    for (const Json& body : bodies_of(session, "/api/register_client")) {
        if (!body.contains("broker_type")) continue;  // the automatic registration has no mode
        ++full_registrations;
        EXPECT_EQ(body.value("account_mode", ""), "paper") << body.dump();
    }
    EXPECT_GE(full_registrations, 2) << "registration before and after connecting";

    const auto heartbeats = bodies_of(session, "/api/heartbeat");
    ASSERT_FALSE(heartbeats.empty());
    for (const Json& body : heartbeats) EXPECT_EQ(body.value("trading_mode", ""), "PAPER") << body.dump();

    const auto syncs = bodies_of(session, "/api/sync_positions");
    ASSERT_FALSE(syncs.empty());
    for (const Json& body : syncs) EXPECT_EQ(body.value("account_mode", ""), "PAPER") << body.dump();

    const Json violations = session.server().control().get_ok("/violations?kind=unknown_value");
    EXPECT_TRUE(violations.value("violations", Json::array()).empty()) << violations.dump(2);
}

}  // namespace
}  // namespace tandrel::e2e
