// UpdateManager against tandrel-sim-server over real sockets: a signed release is downloaded,
// verified and installed over the "installed executable" (a file in a scratch folder); every
// release that is not exactly what the publisher signed is refused with the installed file
// untouched and the download deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/process_control.h"
#include "app/release_signature.h"
#include "app/update_calls.h"
#include "app/update_manager.h"
#include "app/update_version.h"
#include "app_test_support.h"
#include "platform/crypto.h"
#include "platform/sha256_stream.h"
#include "update_test_support.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;

constexpr const char* kToken = "aaaaaaaa-1111-4000-8000-000000000001";
constexpr const char* kRunning = "4.0.2";
constexpr const char* kNewer = "4.0.3";

std::string b64(const std::string& bytes) { return platform::crypto::base64_encode(bytes); }

class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(installed(), old_build);
        fs::permissions(installed(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        fs::create_directories(temp());
        sim.post("/clients", {{"token", kToken}});
    }

    fs::path installed() const { return dir.path() / "install" / "tandrel"; }
    fs::path temp() const { return dir.path() / "tmp"; }
    fs::path downloaded() const { return temp() / "TradingTandrel_UPDATE.exe"; }
    std::string file_url(const std::string& name) const { return sim.url() + "/files/" + name; }

    // Serves bytes at /files/<name>; extra keys of the file form (chunked, truncate_at).
    void serve(const std::string& name, const std::string& bytes, json extra = json::object()) {
        json form = {{"name", name}, {"content_base64", b64(bytes)}};
        form.update(extra);
        sim.post("/files", form);
    }
    // A release of these bytes, signed by the publisher as version, served and offered.
    json release(const std::string& bytes, const std::string& version = kNewer) {
        const fs::path build = dir.path() / "builds" / version;
        write_bytes(build, bytes);
        json answer = publisher.sign(build, version, file_url("tandrel-" + version));
        serve("tandrel-" + version, bytes);
        sim.post("/update", answer);
        return answer;
    }

    UpdateSettings settings() const {
        UpdateSettings s;
        s.executable = installed();
        s.temp_folder = temp();
        s.trusted_keys = {*platform::crypto::base64_decode(publisher.public_key())};
        return s;
    }
    UpdateManager manager(const std::string& server_url = "") const {
        UpdateManager m(http, server_url.empty() ? sim.url() : server_url, kToken, settings());
        m.current_version = kRunning;
        return m;
    }
    // The check and the download as the start runs them.
    bool run_update(UpdateManager& m) {
        const auto [available, url] = m.check_for_updates();
        return available && url && m.download_and_apply_update(*url);
    }

    void expect_untouched() const {
        EXPECT_EQ(read_bytes(installed()), old_build) << "the installed executable changed";
        EXPECT_FALSE(fs::exists(downloaded())) << "the refused download was left behind";
        for (const auto& e : fs::directory_iterator(installed().parent_path())) {
            EXPECT_EQ(e.path(), installed()) << "a file was left beside the executable: " << e.path();
        }
    }

    BuildTreeDir dir;
    SimServerProcess sim;
    Publisher publisher{dir.path() / "keys"};
    std::unique_ptr<platform::HttpClient> http_owner = platform::make_http_client();
    platform::HttpClient& http = *http_owner;
    LogCapture logs;
    const std::string old_build = build_bytes(1'050'000, 1);
    const std::string new_build = build_bytes(1'200'000, 7);
};

TEST_F(UpdateManagerTest, ASignedNewerReleaseIsInstalledAndTheProcessRestartsIntoIt) {
    release(new_build);
    UpdateManager m = manager();
    ASSERT_TRUE(run_update(m)) << logs.all();

    EXPECT_EQ(read_bytes(installed()), new_build);
    EXPECT_TRUE((fs::status(installed()).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE((fs::status(installed()).permissions() & fs::perms::group_exec) != fs::perms::none);
    EXPECT_FALSE(fs::exists(downloaded()));
    EXPECT_TRUE(logs.contains("info|[UPDATE] Update available: v4.0.3"));
    EXPECT_TRUE(logs.contains("info|[UPDATE]  Descargando actualización..."));
    EXPECT_TRUE(logs.contains("info|[UPDATE] Exe actual: " + installed().string()));
    EXPECT_TRUE(logs.contains("info|[UPDATE] Guardando en: " + downloaded().string()));
    EXPECT_TRUE(logs.contains("info|[UPDATE] Descarga completada"));
    EXPECT_TRUE(logs.contains("info|[UPDATE]  Progreso: 87.4%"));  // 1,048,576 of 1,200,000 bytes

    // The check carried the bearer and the body the server expects; the download the bearer too.
    const auto checks = sim.requests("/api/check_updates");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["headers"].value("Authorization", ""), std::string("Bearer ") + kToken);
    EXPECT_EQ(json::parse(checks[0]["body"].get<std::string>()),
              json({{"token", kToken}, {"current_version", kRunning}, {"broker", "unknown"}}));
    const auto downloads = sim.requests("/files");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]["headers"].value("Authorization", ""), std::string("Bearer ") + kToken);
    EXPECT_TRUE(sim.get("/violations?severity=error")["violations"].empty());

    try {
        m.end_process();
        FAIL() << "end_process returned";
    } catch (const ProcessRestart& restart) {
        EXPECT_EQ(restart.program, installed());
        EXPECT_FALSE(restart.arguments.empty());
    }
}

TEST_F(UpdateManagerTest, OneMillionBytesPassTheSizeFloor) {
    release(build_bytes(1'000'000, 3));
    UpdateManager m = manager();
    EXPECT_TRUE(run_update(m)) << logs.all();
    EXPECT_EQ(read_bytes(installed()).size(), 1'000'000u);
}

TEST_F(UpdateManagerTest, ADownloadWithoutAStatedLengthIsInstalledWithoutProgressLines) {
    const std::string big = build_bytes(2'500'000, 9);
    release(big);
    serve("tandrel-4.0.3", big, {{"chunked", true}});
    UpdateManager m = manager();
    ASSERT_TRUE(run_update(m)) << logs.all();
    EXPECT_EQ(read_bytes(installed()), big);
    EXPECT_FALSE(logs.contains("Progreso"));
}

TEST_F(UpdateManagerTest, ProgressIsLoggedOncePerMebibyteWhenTheLengthIsKnown) {
    const std::string big = build_bytes(3'300'000, 5);
    release(big);
    UpdateManager m = manager();
    ASSERT_TRUE(run_update(m)) << logs.all();
    std::vector<std::string> progress;
    for (const auto& line : logs.lines()) {
        if (line.find("Progreso") != std::string::npos) progress.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
    }
    EXPECT_EQ(progress, (std::vector<std::string>{"info|[UPDATE]  Progreso: 31.8%", "info|[UPDATE]  Progreso: 63.6%",
                                                  "info|[UPDATE]  Progreso: 95.3%"}));
}

// Releases that are not what the publisher signed. Each is refused, the installed executable
// stays as it was, the download is deleted, and the reason is logged as an error.
struct Refusal {
    const char* name;
    // Sets up the server's answer and files; the fixture has served nothing yet.
    std::function<void(UpdateManagerTest&)> arrange;
    const char* logged;  // part of the error line
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedRelease : public UpdateManagerTest, public ::testing::WithParamInterface<Refusal> {
public:
    using UpdateManagerTest::file_url;
    using UpdateManagerTest::publisher;
    using UpdateManagerTest::release;
    using UpdateManagerTest::serve;
    using UpdateManagerTest::sim;
    using UpdateManagerTest::dir;
    using UpdateManagerTest::new_build;
};

TEST_P(RefusedRelease, LeavesTheInstalledExecutableUntouched) {
    GetParam().arrange(*this);
    UpdateManager m = manager();
    EXPECT_FALSE(run_update(m));
    expect_untouched();
    bool logged = false;
    for (const auto& line : logs.lines()) {
        if (line.rfind("error|", 0) == 0 && line.find(GetParam().logged) != std::string::npos) logged = true;
    }
    EXPECT_TRUE(logged) << "no error line with \"" << GetParam().logged << "\" in:\n" << logs.all();
}

INSTANTIATE_TEST_SUITE_P(
    SelfUpdate, RefusedRelease,
    ::testing::Values(
        Refusal{"Unsigned",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    json answer = r.release(r.new_build);
                    answer.erase("signature");
                    answer.erase("sha256");
                    r.sim.post("/update", answer);
                },
                "la respuesta no trae sha256 y signature"},
        Refusal{"SignedByAnotherKey",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    Publisher stranger(r.dir.path() / "stranger-keys", "stranger");
                    const fs::path build = r.dir.path() / "builds" / "stranger";
                    write_bytes(build, r.new_build);
                    r.serve("evil", r.new_build);
                    r.sim.post("/update", stranger.sign(build, kNewer, r.file_url("evil")));
                },
                "firma no valida"},
        Refusal{"TooSmall999999Bytes",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    r.release(build_bytes(999'999, 4));
                },
                "[UPDATE] Archivo descargado invalido o muy pequeno"},
        Refusal{"CutShortInTransfer",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    r.release(r.new_build);
                    r.serve("tandrel-4.0.3", r.new_build, {{"truncate_at", 999'999}});
                },
                "[UPDATE]  Error en actualización: "},
        Refusal{"TamperedAfterSigning",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    r.release(r.new_build);
                    std::string tampered = r.new_build;
                    tampered[500'000] ^= 0x01;
                    r.serve("tandrel-4.0.3", tampered);
                },
                "el SHA-256 del archivo no coincide"},
        Refusal{"TamperedWithItsDigestRewritten",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    json answer = r.release(r.new_build);
                    std::string tampered = r.new_build;
                    tampered[12] ^= 0x40;
                    r.serve("tandrel-4.0.3", tampered);
                    answer["sha256"] = platform::crypto::to_hex(platform::crypto::sha256(tampered));
                    r.sim.post("/update", answer);
                },
                "firma no valida"},
        Refusal{"OlderReleaseReplayedAsANewerVersion",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    json answer = r.release(r.new_build, "4.0.1");
                    answer["latest_version"] = "9.9.9";
                    r.sim.post("/update", answer);
                },
                "firma no valida para esta version"},
        Refusal{"OlderVersion",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    r.release(r.new_build, "4.0.1");
                },
                "Actualizacion rechazada: v4.0.1 no es posterior a v4.0.2"},
        Refusal{"NotAVersion",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    r.release(r.new_build, "latest");
                },
                "Actualizacion rechazada: vlatest no es posterior a v4.0.2"},
        Refusal{"PlainHttpFromAnotherMachine",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    json answer = r.release(r.new_build);
                    answer["download_url"] = "http://downloads.tandrel-test.invalid/tandrel";
                    r.sim.post("/update", answer);
                },
                "la descarga no es HTTPS"},
        Refusal{"MissingFile",
                [](UpdateManagerTest& t) {
                    auto& r = static_cast<RefusedRelease&>(t);
                    json answer = r.release(r.new_build);
                    answer["download_url"] = r.file_url("nothing-here");
                    r.sim.post("/update", answer);
                },
                "[UPDATE]  Error descargando: HTTP 404"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(UpdateManagerTest, AnAnswerWithoutUpdateAvailableMeansNoUpdate) {
    release(new_build);
    sim.fault({{"endpoint", "/api/check_updates"},
               {"kind", "body"},
               {"body", {{"latest_version", "9.9.9"}, {"download_url", file_url("tandrel-4.0.3")}}}});
    UpdateManager m = manager();
    const auto result = m.check();
    EXPECT_EQ(result.outcome, UpdateCheckOutcome::no_update);
    EXPECT_EQ(m.check_for_updates(), std::make_pair(false, std::optional<std::string>{}));
    EXPECT_TRUE(sim.requests("/files").empty());
    expect_untouched();
}

TEST_F(UpdateManagerTest, AnUnreachableServerIsAFailedCheckAndNothingElse) {
    UpdateManager m = manager("http://127.0.0.1:1");
    const auto result = m.check();
    EXPECT_EQ(result.outcome, UpdateCheckOutcome::failed);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_FALSE(run_update(m));
    expect_untouched();
}

TEST_F(UpdateManagerTest, AServerErrorOrGarbageIsAFailedCheck) {
    for (const json& fault : {json{{"endpoint", "/api/check_updates"}, {"kind", "status"}, {"status", 500}},
                              json{{"endpoint", "/api/check_updates"}, {"kind", "malformed"}}}) {
        sim.clear_faults();
        sim.fault(fault);
        UpdateManager m = manager();
        EXPECT_EQ(m.check().outcome, UpdateCheckOutcome::failed) << fault.dump();
    }
    expect_untouched();
}

// The token goes to the signal server only: a release served from another host is fetched
// without it.
TEST_F(UpdateManagerTest, ADownloadFromAnotherHostCarriesNoBearer) {
    const fs::path build = dir.path() / "builds" / kNewer;
    write_bytes(build, new_build);
    std::string elsewhere = file_url("tandrel-other-host");
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    serve("tandrel-other-host", new_build);
    sim.post("/update", publisher.sign(build, kNewer, elsewhere));

    UpdateManager m = manager();
    ASSERT_TRUE(run_update(m)) << logs.all();
    EXPECT_EQ(read_bytes(installed()), new_build);
    const auto downloads = sim.requests("/files");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_FALSE(downloads[0]["headers"].contains("Authorization"));
}

TEST_F(UpdateManagerTest, ADownloadUrlOtherThanTheCheckedOneIsNotFetched) {
    release(new_build);
    UpdateManager m = manager();
    ASSERT_TRUE(m.check_for_updates().first);
    EXPECT_FALSE(m.download_and_apply_update(file_url("something-else")));
    EXPECT_TRUE(sim.requests("/files").empty());
    expect_untouched();
}

TEST_F(UpdateManagerTest, ADownloadThatStallsPastItsTimeOutIsAbandoned) {
    release(new_build);
    sim.fault({{"endpoint", "/files"}, {"kind", "delay"}, {"delay_ms", 3000}});
    UpdateSettings s = settings();
    s.download_timeout = std::chrono::milliseconds(1000);
    UpdateManager m(http, sim.url(), kToken, s);
    m.current_version = kRunning;
    EXPECT_FALSE(run_update(m));
    expect_untouched();
    EXPECT_TRUE(logs.contains("error|[UPDATE]  Error en actualización: "));
}

TEST_F(UpdateManagerTest, TheBuiltInKeyIsAlwaysTrustedAndTheKeyFileOnlyAddsKeys) {
    const fs::path exe = dir.path() / "keyed" / "tandrel";
    write_bytes(exe, "x");
    write_bytes(exe.parent_path() / kExtraKeysFileName,
                "# test publisher\n" + publisher.public_key() + "\nnot base64 at all\n" + b64("short") + "\n");
    const auto keys = trusted_release_keys(exe);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], *platform::crypto::base64_decode(kPublisherPublicKey));
    EXPECT_EQ(keys[0].size(), 32u);
    EXPECT_EQ(keys[1], *platform::crypto::base64_decode(publisher.public_key()));
    EXPECT_TRUE(logs.contains("Clave no valida"));
    EXPECT_EQ(trusted_release_keys(dir.path() / "elsewhere" / "tandrel").size(), 1u);

    // With no keys given, the manager trusts those of its executable's folder.
    release(new_build);
    write_bytes(installed().parent_path() / kExtraKeysFileName, publisher.public_key() + "\n");
    UpdateSettings s = settings();
    s.trusted_keys.clear();
    UpdateManager m(http, sim.url(), kToken, s);
    m.current_version = kRunning;
    EXPECT_TRUE(run_update(m)) << logs.all();
}

TEST_F(UpdateManagerTest, TheSignedMessageBindsVersionPlatformAndDigest) {
    EXPECT_EQ(release_signing_message("4.0.3", "linux-x86_64", std::string(64, 'a')),
              "TANDREL-RELEASE-1\nversion:4.0.3\nplatform:linux-x86_64\nsha256:" + std::string(64, 'a') + "\n");
    EXPECT_EQ(release_platform(), "linux-x86_64");
}

TEST_F(UpdateManagerTest, TheWizardsCallsTellNoUpdateFromAFailedCheck) {
    UpdateCalls calls = update_manager_calls(&http, settings());
    EXPECT_FALSE(calls.check_for_update(sim.url(), kToken, kRunning));  // "[OK] Bot actualizado"
    EXPECT_THROW(calls.check_for_update("http://127.0.0.1:1", kToken, kRunning), std::exception);  // "Sin conexion"
    sim.fault({{"endpoint", "/api/check_updates"}, {"kind", "status"}, {"status", 503}, {"times", 1}});
    EXPECT_THROW(calls.check_for_update(sim.url(), kToken, kRunning), std::exception);

    release(new_build);
    ASSERT_TRUE(calls.check_for_update(sim.url(), kToken, kRunning));
    ASSERT_TRUE(calls.apply_update()) << logs.all();
    EXPECT_EQ(read_bytes(installed()), new_build);
    EXPECT_THROW(calls.end_process(), ProcessRestart);
}

TEST(UpdateVersion, WholeNumbersCompareAndAnythingElseIsNeverNewer) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    for (const Case& c : {Case{"4.0.3", "4.0.2", 1}, Case{"4.0.10", "4.0.9", 1}, Case{"4.1", "4.1.0", 0},
                          Case{"4.0.2", "4.0.2", 0}, Case{"3.9.9", "4.0.0", -1}, Case{"10", "9.9", 1},
                          Case{"", "4.0.2", std::nullopt}, Case{"4.0.x", "4.0.2", std::nullopt},
                          Case{"4..1", "4.0.2", std::nullopt}, Case{"-4.0", "4.0.2", std::nullopt},
                          Case{"v4.0.3", "4.0.2", std::nullopt}, Case{"4.0.3 ", "4.0.2", std::nullopt}}) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(is_newer_version(c.a, c.b), c.order == 1) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace tandrel::app
