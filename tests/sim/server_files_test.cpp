// GET /files/<name> as the self-update tests need it: any bytes (given in Base64), sent with
// their length, without a stated length (chunked), or cut short while the whole length is
// stated.
#include <gtest/gtest.h>

#include "server_test_support.h"

namespace tandrel::sim {
namespace {

using testing::SimServerProcess;

std::string binary_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919) & 0xFF);
    return bytes;
}

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

class ServerFiles : public ::testing::Test {
protected:
    SimServerProcess sim;
    const std::string bytes = binary_bytes(300'001);
};

TEST_F(ServerFiles, Base64ContentIsServedByteForByteWithItsLength) {
    sim.control("POST", "/files", {{"name", "build.exe"}, {"content_base64", base64(bytes)}});
    auto c = sim.client();
    auto res = c.Get("/files/build.exe");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, bytes);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(bytes.size()));
}

TEST_F(ServerFiles, AChunkedFileStatesNoLength) {
    sim.control("POST", "/files", {{"name", "build.exe"}, {"content_base64", base64(bytes)}, {"chunked", true}});
    auto c = sim.client();
    auto res = c.Get("/files/build.exe");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, bytes);
    EXPECT_FALSE(res->has_header("Content-Length"));
    EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
}

TEST_F(ServerFiles, ATruncatedFileStatesTheWholeLengthAndClosesEarly) {
    sim.control("POST", "/files", {{"name", "seeded.exe"}, {"size", 200'000}, {"truncate_at", 150'000}});
    auto c = sim.client();
    std::string received;
    auto res = c.Get("/files/seeded.exe", [&](const char* data, std::size_t n) {
        received.append(data, n);
        return true;
    });
    EXPECT_FALSE(res && received.size() == 200'000u) << "the whole file arrived";
    EXPECT_EQ(received.size(), 150'000u);
}

TEST_F(ServerFiles, InvalidFileFormsAreRefused) {
    for (const Json& form : {Json{{"name", "a"}, {"content_base64", "not base64!"}},
                             Json{{"name", "a"}, {"content_base64", 12}},
                             Json{{"name", "a"}, {"size", 10}, {"truncate_at", 10}},
                             Json{{"name", "a"}, {"size", 10}, {"truncate_at", 5}, {"chunked", true}},
                             Json{{"name", "a"}, {"content", "x"}, {"chunked", "yes"}}}) {
        auto c = sim.client();
        auto res = c.Post("/_control/files", dump(form), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << dump(form);
    }
}

}  // namespace
}  // namespace tandrel::sim
