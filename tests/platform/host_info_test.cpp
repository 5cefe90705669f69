#include "platform/host_info.h"

#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

class FakeNetDir {
public:
    FakeNetDir() {
        std::string pattern = (fs::temp_directory_path() / "tandrel-net-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~FakeNetDir() { fs::remove_all(root_); }
    void add(const std::string& name, const std::string& address) {
        fs::create_directories(root_ / name);
        std::ofstream(root_ / name / "address") << address << "\n";
    }
    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

bool is_ipv4(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

TEST(HostInfo, HardwareAddressRule) {
    FakeNetDir net;
    net.add("lo", "00:00:00:00:00:00");
    net.add("a0", "00:00:00:00:00:00");         // zero: passed over
    net.add("a1", "00:00:00:00");               // a 4-byte tunnel address: passed over
    net.add("a2", "not a mac");
    net.add("eth9", "aa:bb:cc:dd:ee:0f");       // later by name
    net.add("b0", "02:FC:00:00:00:01");         // the first usable one by name
    EXPECT_EQ(hardware_address_from(net.path()), 0x02fc00000001ull);
}

TEST(HostInfo, HardwareAddressNeedsAnUsableInterface) {
    FakeNetDir net;
    EXPECT_EQ(hardware_address_from(net.path()), std::nullopt);
    net.add("lo", "00:00:00:00:00:01");  // the loopback never counts, whatever it says
    EXPECT_EQ(hardware_address_from(net.path()), std::nullopt);
    EXPECT_EQ(hardware_address_from(net.path() / "missing"), std::nullopt);
}

TEST(HostInfo, MachineHardwareAddressIsStable) {
    const std::uint64_t node = hardware_address();
    EXPECT_EQ(hardware_address(), node);
    EXPECT_LT(node, 1ull << 48);
    if (const auto real = hardware_address_from("/sys/class/net")) {
        EXPECT_EQ(node, *real);
    } else {
        EXPECT_NE(node & (1ull << 40), 0u) << "the random fallback carries the multicast bit";
    }
}

TEST(HostInfo, LocalIpAddress) {
    EXPECT_EQ(local_ip_address("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(local_ip_address("not-an-address"), "Unknown");
    EXPECT_EQ(local_ip_address(""), "Unknown");
    // Without network access the default probe gives "Unknown"; with it, an IPv4 address.
    const std::string ip = local_ip_address();
    EXPECT_TRUE(ip == "Unknown" || is_ipv4(ip)) << ip;
}

TEST(HostInfo, HostName) {
    char buf[256] = {};
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(host_name(), buf);
    EXPECT_FALSE(host_name().empty());
}

TEST(HostInfo, SystemInfo) {
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    const SystemInfo info = system_info();
    EXPECT_EQ(info.platform, "Linux");
    EXPECT_EQ(info.platform_version, u.version);
    EXPECT_EQ(info.machine, u.machine);
    EXPECT_FALSE(info.processor.empty());
    EXPECT_EQ(info.hostname, host_name());
}

TEST(HostInfo, UserNameRule) {
    const char* old_username = std::getenv("USERNAME");
    const char* old_user = std::getenv("USER");
    const std::optional<std::string> keep_username = old_username ? std::optional<std::string>(old_username) : std::nullopt;
    const std::optional<std::string> keep_user = old_user ? std::optional<std::string>(old_user) : std::nullopt;

    ::setenv("USERNAME", "win_user", 1);
    ::setenv("USER", "unix_user", 1);
    EXPECT_EQ(system_info().username, "win_user");
    ::unsetenv("USERNAME");
    EXPECT_EQ(system_info().username, "unix_user");
    ::unsetenv("USER");
    EXPECT_EQ(system_info().username, "unknown");

    if (keep_username) ::setenv("USERNAME", keep_username->c_str(), 1);
    if (keep_user) ::setenv("USER", keep_user->c_str(), 1);
}

}  // namespace
}  // namespace tandrel::platform
