// The self-update of whole client processes against tandrel-sim-server: an installed client (a
// hard link to a built one in a scratch folder) finds a signed newer release, downloads and
// installs it over itself, and runs it in its own place with the same arguments; the new
// "release" is a small probe program that records how it was started. Once in the first-run
// wizard (step 5) and once in the start check before registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "client_run.h"
#include "platform/crypto.h"
#include "sim_server_process.h"
#include "update_test_support.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;

// A built program placed in a folder of its own, as a user's installation would be.
fs::path install(const fs::path& built, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path target = folder / built.filename();
    std::error_code ec;
    fs::create_hard_link(built, target, ec);
    if (ec) fs::copy_file(built, target, fs::copy_options::overwrite_existing);
    return target;
}

class SelfUpdateProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base());
        fs::create_directories(temp());
        fs::copy_file(fs::path(TANDREL_SOURCE_DIR) / "resources" / "Disclaimer.md", base() / "Disclaimer.md");
        // The release: the probe, padded past the size floor (bytes after an ELF image are
        // never loaded).
        release_bytes = read_bytes(TANDREL_UPDATE_PROBE) + std::string(1'100'000, '\0');
        write_bytes(dir.path() / "builds" / "probe", release_bytes);
    }

    fs::path base() const { return dir.path() / "base"; }
    fs::path temp() const { return dir.path() / "tmp"; }
    fs::path marker() const { return dir.path() / "probe-ran.txt"; }

    // Offers the probe as version 4.0.3, signed by the test publisher.
    void offer_release() {
        sim.post("/files", {{"name", "tandrel-4.0.3"}, {"content_base64", platform::crypto::base64_encode(release_bytes)}});
        sim.post("/update", publisher.sign(dir.path() / "builds" / "probe", "4.0.3", sim.url() + "/files/tandrel-4.0.3"));
    }
    // The test publisher's key beside an installed client.
    void trust_publisher(const fs::path& client) {
        write_bytes(client.parent_path() / "update_keys.pub", "# test publisher\n" + publisher.public_key() + "\n");
    }

    std::vector<std::string> env() const {
        return {"TANDREL_BASE_DIR=" + base().string(),
                "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                "HOME=" + dir.path().string(),
                "TMPDIR=" + temp().string(),
                "SERVER_URL=" + sim.url(),
                "BASE_SERVER_IP=http://127.0.0.9",
                "TANDREL_TEST_SERVER_URL=" + sim.url(),
                "TANDREL_PROBE_MARKER=" + marker().string()};
    }

    void expect_probe_started_in_place_of(const fs::path& client, const ClientRun& run) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(read_bytes(client), release_bytes) << "the new release is not installed";
        EXPECT_TRUE((fs::status(client).permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_EQ(read_bytes(marker()), client.string() + "\n") << "the probe was not started as the client";
        EXPECT_NE(run.out.find("[PROBE] the new version runs"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(temp() / "TradingTandrel_UPDATE.exe"));
        EXPECT_NE(run.err.find("[UPDATE] Update available: v4.0.3"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("[UPDATE] Ejecutando: " + client.string()), std::string::npos) << run.err;
    }

    BuildTreeDir dir;
    SimServerProcess sim;
    Publisher publisher{dir.path() / "keys"};
    std::string release_bytes;
};

TEST_F(SelfUpdateProgram, TheWizardInstallsASignedReleaseAndRunsIt) {
    const fs::path client = install(TANDREL_TEST_CLIENT, dir.path() / "install");
    trust_publisher(client);
    offer_release();

    // Terms, Enter at the token; the update comes at step 5, before the market menu.
    const ClientRun run = run_client(client, env(), "ACEPTO\n\n", dir.path());
    expect_probe_started_in_place_of(client, run);
    const std::size_t checking = run.out.find("[UPDATE] Verificando actualizaciones...");
    const std::size_t banner = run.out.find("\n" + std::string(60, '=') + "\n    ACTUALIZANDO...\n" + std::string(60, '=') +
                                            "\n   Nueva version disponible. Actualizando automaticamente...\n");
    const std::size_t restarting = run.out.find("\n[UPDATE] Bot reiniciandose con la nueva version...\n");
    const std::size_t probe = run.out.find("[PROBE]");
    EXPECT_LT(checking, banner) << run.out;
    EXPECT_LT(banner, restarting) << run.out;
    EXPECT_LT(restarting, probe) << run.out;
    EXPECT_EQ(run.out.find("[STATS] BROKER SELECTION"), std::string::npos) << "the wizard went on after the update";
}

TEST_F(SelfUpdateProgram, TheStartCheckInstallsASignedReleaseBeforeRegistering) {
    // First start (no update offered): the wizard says the client is current and saves the
    // configuration.
    const ClientRun first = run_client(TANDREL_TEST_CLIENT, env(), "ACEPTO\n\n1\n1\n", dir.path());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("[UPDATE] Verificando actualizaciones...\n[OK] Bot actualizado\n"), std::string::npos)
        << first.out;

    const fs::path client = install(fs::path(bin_dir()) / "tandrel_under_test", dir.path() / "install");
    trust_publisher(client);
    offer_release();
    const std::size_t registrations_before = sim.requests("/api/register_client").size();

    const ClientRun run = run_client(client, env(), "1\n", dir.path());
    expect_probe_started_in_place_of(client, run);
    const std::size_t checking = run.out.find("[UPDATE] Checking for updates...");
    const std::size_t banner = run.out.find("\n" + std::string(60, '=') + "\n    ACTUALIZANDO...\n" + std::string(60, '=') +
                                            "\n   Nueva version disponible. Actualizando automaticamente...\n" +
                                            std::string(60, '=') + "\n\n");
    const std::size_t in_progress =
        run.out.find("\n[UPDATE]  Actualizacion en progreso...\n[UPDATE] El bot se reiniciará automaticamente.\n");
    EXPECT_LT(checking, banner) << run.out;
    EXPECT_LT(banner, in_progress) << run.out;
    EXPECT_LT(in_progress, run.out.find("[PROBE]")) << run.out;
    EXPECT_EQ(run.out.find("[SIGNAL] Registering with server..."), std::string::npos) << run.out;
    EXPECT_EQ(sim.requests("/api/register_client").size(), registrations_before);
}

TEST_F(SelfUpdateProgram, ATamperedReleaseNeverRunsAndTheStartGoesOn) {
    const fs::path client = install(TANDREL_TEST_CLIENT, dir.path() / "install");
    trust_publisher(client);
    offer_release();
    std::string tampered = release_bytes;
    tampered[tampered.size() - 10] = 'X';
    sim.post("/files", {{"name", "tandrel-4.0.3"}, {"content_base64", platform::crypto::base64_encode(tampered)}});
    const std::string installed_before = read_bytes(client);

    const ClientRun run = run_client(client, env(), "ACEPTO\n\n1\n1\n", dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_bytes(client), installed_before);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(temp() / "TradingTandrel_UPDATE.exe"));
    EXPECT_NE(run.err.find("ERROR - [UPDATE] Actualizacion rechazada: el SHA-256 del archivo no coincide"),
              std::string::npos)
        << run.err;
    // A failed application goes on with the market and the broker without a further line.
    EXPECT_NE(run.out.find("[STATS] BROKER SELECTION"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[OK] Configuration saved!"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tandrel::app
