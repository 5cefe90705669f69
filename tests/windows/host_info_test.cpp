/*
 * Checks the description of the machine that runs the tests: fields with one expected value are
 * compared exactly, others only for being filled in. The hardware address must stay the same
 * between calls.
 */
#include "platform/host_info.h"

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

TEST(WindowsHostInfo, TheSystemRecordNamesWindows) {
    const SystemInfo info = system_info();
    EXPECT_EQ(info.platform, "Windows");
    EXPECT_FALSE(info.hostname.empty());
    EXPECT_EQ(info.hostname, host_name());
    EXPECT_FALSE(info.platform_version.empty());
    EXPECT_EQ(info.machine, "AMD64");
    EXPECT_FALSE(info.processor.empty());
    EXPECT_FALSE(info.username.empty());
}

TEST(WindowsHostInfo, TheHardwareAddressIsStableAndSixBytes) {
    const auto address = hardware_address();
    EXPECT_EQ(address, hardware_address());
    EXPECT_NE(address, 0u);
    // 2^48 is the first value that would need a seventh byte.
    EXPECT_LT(address, 1ull << 48);
    EXPECT_EQ(local_ip_address("not an address"), "Unknown");
}

}  // namespace
}  // namespace tandrel::platform
