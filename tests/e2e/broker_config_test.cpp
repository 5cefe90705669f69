// The IBKR connection settings as a user may have typed them in broker_config: a port written as
// text reaches that very gateway; a port that is no port stops the start naming the key, without
// touching any gateway.
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

Json broker_config_with_port(Json port) {
    return Json{{"host", "127.0.0.1"}, {"port", std::move(port)}, {"client_id", 1}, {"auto_start", false},
                {"auto_detect", false}};
}

TEST(BrokerConfig, APortWrittenAsTextReachesThatGateway) {
    tools::TradingSession session(options_for(scenario_with(Json::array()), "port-as-text"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    session.folder().write_config(
        tools::client_config(broker_config_with_port(std::to_string(session.tws().port()))));
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(90000))) << session.client().output();
    EXPECT_FALSE(session.tws().control().get_ok("/connections").empty());
    const auto status = session.interrupt_client();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

TEST(BrokerConfig, APortThatIsNoPortEndsTheStartNamingTheKey) {
    tools::TradingSession session(options_for(scenario_with(Json::array()), "port-garbage"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    session.folder().write_config(tools::client_config(broker_config_with_port("gateway")));
    ASSERT_NO_THROW(session.start_client());
    const auto status = session.client().wait_exit(Millis(60000));
    ASSERT_TRUE(status.has_value()) << "the client did not end";
    EXPECT_EQ(*status, 0);
    const std::string output = session.client().output();
    EXPECT_NE(output.find("[ERROR] Configuracion IBKR invalida: 'port' = \"gateway\" (debe ser un entero de 1 a "
                          "65535)\n"),
              std::string::npos)
        << output;
    const auto lines = nonempty_lines(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] Failed to connect to broker");
    EXPECT_TRUE(session.tws().control().get_ok("/connections").empty()) << "the client reached a gateway";
}

}  // namespace
}  // namespace tandrel::e2e
