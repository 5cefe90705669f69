// The platform pieces of the self-update: Ed25519, SHA-256 in pieces, the streamed download,
// installing an executable by rename, URL hosts, and the Windows-1252 code page.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/ed25519.h"
#include "platform/executable_install.h"
#include "platform/http_download.h"
#include "platform/sha256_stream.h"
#include "platform/url_parts.h"
#include "platform/windows1252.h"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Ed25519, SignsAndVerifiesAndRefusesEverythingElse) {
    const auto pair = ed25519::generate();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->public_key.size(), 32u);
    EXPECT_EQ(ed25519::public_key_of(pair->private_pem), pair->public_key);
    const auto signature = ed25519::sign(pair->private_pem, "release 4.0.3");
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(ed25519::verify(pair->public_key, "release 4.0.3", *signature));

    EXPECT_FALSE(ed25519::verify(pair->public_key, "release 4.0.4", *signature));
    std::string flipped = *signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519::verify(pair->public_key, "release 4.0.3", flipped));
    const auto other = ed25519::generate();
    EXPECT_FALSE(ed25519::verify(other->public_key, "release 4.0.3", *signature));
    EXPECT_FALSE(ed25519::verify(pair->public_key.substr(1), "release 4.0.3", *signature));
    EXPECT_FALSE(ed25519::verify(pair->public_key, "release 4.0.3", signature->substr(1)));
    EXPECT_FALSE(ed25519::sign("not a key", "x"));
    EXPECT_FALSE(ed25519::public_key_of(""));
}

TEST(Sha256Stream, PiecesGiveTheDigestOfTheWhole) {
    crypto::Sha256Stream hash;
    hash.update("hello ");
    hash.update("world");
    EXPECT_EQ(crypto::to_hex(hash.finish()), "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
    EXPECT_EQ(crypto::to_hex(hash.finish()), crypto::to_hex(crypto::sha256("")));
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tandrel-platform-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir); }
    static void put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string get(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

using ExecutableInstall = Scratch;

TEST_F(ExecutableInstall, ReplacesTheTargetKeepingItsPermissionsAndLeavesNothingBeside) {
    put(dir / "app", "old");
    ::chmod((dir / "app").c_str(), 0750);
    put(dir / "new", "new build");
    EXPECT_EQ(install_executable(dir / "new", dir / "app", crypto::sha256("new build")), "");
    EXPECT_EQ(get(dir / "app"), "new build");
    struct stat st {};
    ::stat((dir / "app").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(ExecutableInstall, BytesOtherThanTheCheckedOnesLeaveTheTargetUntouched) {
    put(dir / "app", "old");
    put(dir / "new", "swapped after the check");
    EXPECT_NE(install_executable(dir / "new", dir / "app", crypto::sha256("checked bytes")), "");
    EXPECT_EQ(get(dir / "app"), "old");
    EXPECT_NE(install_executable(dir / "missing", dir / "app", crypto::sha256("")), "");
    EXPECT_EQ(get(dir / "app"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A loopback server with one file, sent whole or chunked.
class FileServer {
public:
    explicit FileServer(std::string body) : body_(std::move(body)) {
        server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body_.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body_.data() + offset, std::min<std::size_t>(5000, body_.size() - offset));
            });
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FileServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Received {
    std::vector<std::size_t> sizes;
    std::string bytes;
    std::optional<std::uint64_t> length;
};

DownloadResult fetch(const std::string& url, Received& got, DownloadRequest request = {}) {
    return http_download(url, request, [&](const DownloadStart& start, std::string_view chunk) {
        got.sizes.push_back(chunk.size());
        got.bytes.append(chunk);
        got.length = start.content_length;
        return true;
    });
}

TEST(HttpDownload, HandsOutChunksOfTheSetSizeWithOrWithoutAStatedLength) {
    const std::string body(20'000, 'z');
    FileServer server(body);
    for (const char* path : {"/file", "/chunked"}) {
        Received got;
        const auto result = fetch(server.url(path), got);
        EXPECT_TRUE(result.complete()) << path << ": " << result.error_message;
        EXPECT_EQ(got.bytes, body);
        EXPECT_EQ(got.sizes, (std::vector<std::size_t>{8192, 8192, 3616})) << path;
        EXPECT_EQ(result.received, body.size());
        if (std::string(path) == "/file") {
            EXPECT_EQ(got.length, body.size());
        } else {
            EXPECT_EQ(got.length, std::nullopt);
        }
    }
}

TEST(HttpDownload, AnotherStatusNeverReachesTheSinkAndHttpsOnlyRefusesHttp) {
    FileServer server("x");
    Received got;
    const auto missing = fetch(server.url("/missing"), got);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.complete());
    EXPECT_TRUE(got.bytes.empty());

    DownloadRequest https_only;
    https_only.https_only = true;
    const auto refused = fetch(server.url("/file"), got, https_only);
    EXPECT_NE(refused.error, HttpErrorKind::none);
    EXPECT_TRUE(got.bytes.empty());

    const auto unreachable = fetch("http://127.0.0.1:1/file", got);
    EXPECT_EQ(unreachable.error, HttpErrorKind::connection);
    EXPECT_EQ(unreachable.status, 0);
}

TEST(HttpDownload, ASinkThatStopsEndsTheTransfer) {
    FileServer server(std::string(50'000, 'y'));
    int calls = 0;
    const auto result = http_download(server.url("/file"), {}, [&](const DownloadStart&, std::string_view) {
        return ++calls < 2;
    });
    EXPECT_TRUE(result.stopped_by_sink);
    EXPECT_FALSE(result.complete());
    EXPECT_EQ(calls, 2);
}

TEST(UrlParts, SchemeAndHostAsLibcurlReadsThem) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        bool loopback;
    };
    for (const Case& c : {Case{"https://Signals.Example.com:5000/x", "https", "signals.example.com", false},
                          Case{"http://127.0.0.1:5000/files/a", "http", "127.0.0.1", true},
                          Case{"http://127.4.5.6/", "http", "127.4.5.6", true},
                          Case{"http://localhost:8080", "http", "localhost", true},
                          Case{"http://[::1]:5000/", "http", "::1", true},
                          Case{"http://127.0.0.1@evil.example/", "http", "evil.example", false},
                          Case{"http://128.0.0.1/", "http", "128.0.0.1", false}}) {
        const auto parts = parse_url(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(is_loopback_host(parts->host), c.loopback) << c.url;
    }
    EXPECT_FALSE(parse_url("not a url"));
    EXPECT_FALSE(parse_url(""));
}

TEST(Windows1252, KeepsWhatTheCodePageHasAndMarksTheRest) {
    EXPECT_EQ(utf8_to_windows1252("plain ASCII\r\n"), "plain ASCII\r\n");
    EXPECT_EQ(utf8_to_windows1252("Jos\xc3\xa9 \xc3\xb1 \xe2\x82\xac"), "Jos\xe9 \xf1 \x80");
    EXPECT_EQ(utf8_to_windows1252("\xe4\xb8\xad"), "?");        // a character the code page lacks
    EXPECT_EQ(utf8_to_windows1252("a\xff" "b\xc3"), "a?b?");    // malformed UTF-8
}

}  // namespace
}  // namespace tandrel::platform
