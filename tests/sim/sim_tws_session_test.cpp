// The simulator's session: handshake and version negotiation, what follows startApi, client id
// conflicts, unreadable requests.
#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

struct Negotiation {
    std::string client_versions;
    std::vector<std::string> sim_args;
    int expected;  // 0: refused
};
void PrintTo(const Negotiation& n, std::ostream* os) { *os << n.client_versions << " -> " << n.expected; }

class Handshake : public ::testing::TestWithParam<Negotiation> {};

TEST_P(Handshake, AnswersTheLowerOfBothMaximaOrRefuses) {
    const Negotiation& n = GetParam();
    SimTws sim(n.sim_args);
    RawClient c(sim.port());
    c.send_greeting(n.client_versions);
    auto answer = c.wait_for([](const Fields& f) { return f.size() == 2; }, std::chrono::seconds(5));
    if (n.expected == 0) {
        EXPECT_FALSE(answer);
        EXPECT_TRUE(c.wait_closed());
        const Json conns = sim.get("/connections");
        ASSERT_EQ(conns.size(), 1u);
        EXPECT_EQ(conns[0]["state"], "refused");
        return;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], std::to_string(n.expected));
    // "yyyymmdd hh:mm:ss TZ"
    ASSERT_GE((*answer)[1].size(), 21u);
    EXPECT_EQ((*answer)[1][8], ' ');
    EXPECT_EQ((*answer)[1][11], ':');
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Handshake,
    ::testing::Values(Negotiation{"v100..193", {}, 193}, Negotiation{"v163..176", {}, 176},
                      Negotiation{"v100..193 +PACEAPI", {}, 193}, Negotiation{"v170", {}, 170},
                      Negotiation{"v100..193", {"--server-version", "176"}, 176},
                      Negotiation{"v100..170", {"--server-version", "176"}, 170},
                      Negotiation{"v100..162", {}, 0}, Negotiation{"garbage", {}, 0},
                      Negotiation{"v200..100", {}, 0}));

TEST(SimTwsSession, StartApiBringsAccountsNextIdAndFarmNotices) {
    SimTws sim;
    RawClient c(sim.port());
    connect_api(c, 7);
    auto accounts = c.wait_msg(15);
    ASSERT_TRUE(accounts);
    EXPECT_EQ((*accounts)[2], "DU1234567");
    auto next = c.wait_msg(9);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[2], "1");
    // Informational codes come as errors with id -1 and the advanced-reject field at 193.
    auto notice = c.wait_msg(4, {{3, "2104"}});
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)[2], "-1");
    EXPECT_EQ(notice->size(), 6u);
    const Json conns = sim.get("/connections");
    EXPECT_EQ(conns[0]["client_id"], 7);
    EXPECT_EQ(conns[0]["state"], "connected");
}

TEST(SimTwsSession, AccountsComeFromTheConfiguration) {
    char path[] = "/tmp/sim_tws_accounts_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string doc = R"({"accounts": ["DU111", {"id": "DU222", "cash": 5000}], "next_order_id": 40})";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    ::close(fd);
    SimTws sim({"--config", path});
    RawClient c(sim.port());
    connect_api(c, 1);
    auto accounts = c.wait_msg(15);
    ASSERT_TRUE(accounts);
    EXPECT_EQ((*accounts)[2], "DU111,DU222");
    auto next = c.wait_msg(9);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[2], "40");
    const Json acc = sim.get("/accounts");
    EXPECT_EQ(acc[1]["cash"], 5000.0);
    unlink(path);
}

TEST(SimTwsSession, ClientIdInUseGetsError326AndIsClosedWhileTheFirstGoesOn) {
    SimTws sim;
    RawClient first(sim.port());
    connect_api(first, 5);
    ASSERT_TRUE(first.wait_msg(9));

    RawClient second(sim.port());
    connect_api(second, 5);
    auto err = second.wait_msg(4, {{3, "326"}});
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)[2], "-1");
    EXPECT_EQ((*err)[4], "Unable to connect as the client id is already in use. Retry with a unique client id.");
    EXPECT_FALSE(second.wait_msg(9, {}, std::chrono::milliseconds(300)));
    EXPECT_TRUE(second.wait_closed());

    first.send_fields({"49", "1"});
    EXPECT_TRUE(first.wait_msg(49));

    // Another id on the same account is welcome at the same time.
    RawClient third(sim.port());
    connect_api(third, 6);
    EXPECT_TRUE(third.wait_msg(9));
}

TEST(SimTwsSession, ClientIdIsFreeAgainAfterItsConnectionCloses) {
    SimTws sim;
    {
        RawClient first(sim.port());
        connect_api(first, 3);
        ASSERT_TRUE(first.wait_msg(9));
    }
    // The close reaches the simulator asynchronously; a new connection may race it, so retry.
    bool accepted = false;
    for (int attempt = 0; attempt < 20 && !accepted; ++attempt) {
        RawClient again(sim.port());
        connect_api(again, 3);
        accepted = again.wait_for([](const Fields& f) { return f[0] == "9" || (f[0] == "4" && f[3] == "326"); })
                       .value_or(Fields{"4"})[0] == "9";
    }
    EXPECT_TRUE(accepted);
}

TEST(SimTwsSession, ServerVersionSetThroughTheControlApiAppliesToNewConnections) {
    SimTws sim;
    sim.post("/server-version", {{"version", 170}});
    RawClient c(sim.port());
    const Fields answer = connect_api(c, 1);
    EXPECT_EQ(answer[0], "170");
    auto notice = c.wait_msg(4, {{3, "2104"}});
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->size(), 6u);  // 166+ carries the advanced-reject field
    sim.post("/server-version", {{"version", 150}}, 400);
}

TEST(SimTwsSession, BadPrefixIsClosed) {
    SimTws sim;
    RawClient c(sim.port());
    c.send_raw("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c.wait_closed());
}

TEST(SimTwsSession, UnreadableRequestGetsError320AndTheConnectionGoesOn) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    // reqMktData whose request id is text.
    c.raw.send_fields({"1", "11", "abc"});
    auto err = c.raw.wait_msg(4, {{3, "320"}});
    ASSERT_TRUE(err);
    c.raw.send_fields({"49", "1"});
    auto t = c.raw.wait_msg(49);
    ASSERT_TRUE(t);
    EXPECT_GT(std::stoll((*t)[2]), 1700000000);
}

TEST(SimTwsSession, MessageLogRecordsBothDirections) {
    SimTws sim;
    ApiClient c(sim.port(), 9);
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    const Json conns = sim.get("/connections");
    const int id = conns[0]["id"];
    const Json log = sim.get("/connections/" + std::to_string(id) + "/messages");
    const Json& msgs = log["messages"];
    ASSERT_GE(msgs.size(), 5u);
    EXPECT_EQ(msgs[0]["name"], "greeting");
    EXPECT_EQ(msgs[0]["fields"][0], "v100..193");
    EXPECT_EQ(msgs[1]["name"], "serverVersion");
    EXPECT_EQ(msgs[2]["name"], "startApi");
    EXPECT_EQ(msgs[2]["fields"][2], "9");
    bool saw_request = false, saw_answer = false;
    for (const auto& m : msgs) {
        if (m["direction"] == "in" && m["name"] == "reqCurrentTime") saw_request = true;
        if (m["direction"] == "out" && m["name"] == "currentTime") saw_answer = true;
    }
    EXPECT_TRUE(saw_request);
    EXPECT_TRUE(saw_answer);
    EXPECT_EQ(sim.get("/connections/999/messages", 404)["ok"], false);
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
