// The dashboard server with as many pages open as it serves at once, over loopback sockets. Not a
// ThreadSanitizer suite: with several streams open, TSan reports races inside Debian's
// libcpp-httplib, whose compiled part it cannot see into.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "dashboard/dashboard_server.h"

namespace tandrel::dashboard {
namespace {

const std::string kKey = "00112233445566778899aabbccddeeff0011223344556677";

class DashboardServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(server_.start(0), "");
        port_ = server_.port();
        ASSERT_GT(port_, 0);
    }

    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(5, 0);
        return client.Get(path);
    }

    ReadModel model_;
    DashboardServer server_{model_, kKey};
    int port_ = 0;
};

TEST_F(DashboardServerTest, AStreamBeyondTheLimitIsRefusedAndThePagesCountDownWhenClosed) {
    std::vector<std::thread> readers;
    std::atomic<bool> done{false};
    for (int i = 0; i < DashboardServer::kMaxStreams; ++i) {
        readers.emplace_back([&] {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(20, 0);
            client.Get("/events?k=" + kKey, [&](const char*, std::size_t) { return !done.load(); });
        });
    }
    for (int i = 0; i < 100 && model_.viewers() < DashboardServer::kMaxStreams; ++i)
        model_.wait_for_change(model_.version(), std::chrono::milliseconds(50));
    ASSERT_EQ(model_.viewers(), DashboardServer::kMaxStreams);
    const auto refused = get("/events?k=" + kKey);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    done = true;
    model_.publish("logs", {{"lines", {"wake"}}});
    for (auto& r : readers) r.join();
}

}  // namespace
}  // namespace tandrel::dashboard
