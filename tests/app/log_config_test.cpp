// The log: line format and levels, the clean-up at start and the midnight rotation.
#include <regex>

#include <gtest/gtest.h>

#include "app/local_time.h"
#include "app/log_config.h"
#include "app/midnight_rotating_file_sink.h"
#include "app_test_support.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace tandrel::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

platform::WallTime local_time(int y, int mo, int d, int h, int mi, int s) {
    return local_midnight(y, mo, d) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(s);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string format_line(spdlog::level::level_enum level, std::string_view text, platform::WallTime when) {
    spdlog::details::log_msg msg(std::chrono::time_point_cast<spdlog::log_clock::duration>(when),
                                 spdlog::source_loc{}, "x", level,
                                 spdlog::string_view_t(text.data(), text.size()));
    spdlog::memory_buf_t buf;
    TandrelLineFormatter().format(msg, buf);
    return std::string(buf.data(), buf.size());
}

TEST(LogFormat, LineFormatAndLevelNames) {
    const auto when = local_time(2026, 2, 3, 14, 5, 6) + std::chrono::milliseconds(7);
    const std::pair<spdlog::level::level_enum, const char*> cases[] = {
        {spdlog::level::debug, "DEBUG"}, {spdlog::level::info, "INFO"},
        {spdlog::level::warn, "WARNING"}, {spdlog::level::err, "ERROR"},
        {spdlog::level::critical, "CRITICAL"},
    };
    for (const auto& [level, name] : cases) {
        EXPECT_EQ(format_line(level, "[SYNC] ñandú ✅", when),
                  std::string("2026-02-03 14:05:06,007 - ") + name + " - [SYNC] ñandú ✅\n");
    }
}

TEST(LogFormat, DayFileNameUsesTheLocalDate) {
    EXPECT_EQ(LogConfig::get_today_log_path("/x/logs", local_time(2026, 1, 9, 23, 59, 59)),
              fs::path("/x/logs/tandrel_2026-01-09.log"));
}

TEST(LogCleanup, DeletesOnlyDatedDayFilesOlderThanThirtyDays) {
    TempDir dir;
    const auto now = local_time(2026, 3, 31, 12, 0, 0);
    const char* files[] = {
        "tandrel_2026-03-31.log",        // today: stays
        "tandrel_2026-03-02.log",        // 29 days back: stays
        "tandrel_2026-03-01.log",        // 30 days back: goes
        "tandrel_2025-12-24.log",        // older: goes
        "tandrel_2026-1-5.log",          // one-digit month and day read as a date: goes
        "tandrel_notes.log",             // not a date: stays
        "tandrel_2026-02-30.log",        // no such day: stays
        "tandrel_2020-01-01.log.2020-01-02",  // renamed at a midnight: not the clean-up's
        "other_2020-01-01.log",          // not ours
        "tandrel_2020-01-01.txt",
    };
    for (const char* name : files) write_file(dir.path() / name, "x");
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(LogConfig::cleanup_old_logs(dir.path(), now, out), 3);
    std::rewind(out);
    char buf[256] = {};
    std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_STREQ(buf, "[LOG] Limpieza: 3 logs antiguos eliminados\n");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"other_2020-01-01.log", "tandrel_2020-01-01.log.2020-01-02",
                                        "tandrel_2020-01-01.txt", "tandrel_2026-02-30.log",
                                        "tandrel_2026-03-02.log", "tandrel_2026-03-31.log",
                                        "tandrel_notes.log"}));
}

TEST(LogCleanup, NothingToDeletePrintsNothingAndAMissingFolderIsReported) {
    TempDir dir;
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(LogConfig::cleanup_old_logs(dir.path(), local_time(2026, 3, 1, 1, 0, 0), out), 0);
    EXPECT_EQ(std::ftell(out), 0);
    EXPECT_EQ(LogConfig::cleanup_old_logs(dir.path() / "missing", local_time(2026, 3, 1, 1, 0, 0), out), 0);
    std::rewind(out);
    char buf[512] = {};
    std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf).rfind("[LOG] Error en limpieza de logs: ", 0), 0u);
}

class Rotation : public ::testing::Test {
protected:
    Rotation() : clock(local_time(2026, 5, 10, 22, 0, 0)) {}

    void log_line(spdlog::logger& logger, const std::string& text) { logger.info(text); }

    TempDir dir;
    platform::ManualClock clock;
};

TEST_F(Rotation, RenamesAtEachMidnightAndKeepsWritingUnderTheStartName) {
    const fs::path file = dir.path() / "tandrel_2026-05-10.log";
    auto sink = std::make_shared<MidnightRotatingFileSink>(file, clock, 30);
    sink->set_formatter(std::make_unique<TandrelLineFormatter>());
    spdlog::logger logger("rot", sink);

    logger.info("day one");
    clock.set_wall(local_time(2026, 5, 10, 23, 59, 59));
    logger.info("still day one");
    clock.set_wall(local_time(2026, 5, 11, 0, 0, 0));
    logger.info("day two");
    clock.set_wall(local_time(2026, 5, 12, 0, 0, 1));
    logger.info("day three");

    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"tandrel_2026-05-10.log", "tandrel_2026-05-10.log.2026-05-10",
                                        "tandrel_2026-05-10.log.2026-05-11"}));
    const std::string first = read_file(dir.path() / "tandrel_2026-05-10.log.2026-05-10");
    EXPECT_NE(first.find("day one"), std::string::npos);
    EXPECT_NE(first.find("still day one"), std::string::npos);
    EXPECT_EQ(first.find("day two"), std::string::npos);
    EXPECT_NE(read_file(dir.path() / "tandrel_2026-05-10.log.2026-05-11").find("day two"), std::string::npos);
    const std::string current = read_file(file);
    EXPECT_NE(current.find("day three"), std::string::npos);
    EXPECT_EQ(current.find("day two"), std::string::npos);
}

TEST_F(Rotation, KeepsItsOwnThirtyMostRecentRenamedFiles) {
    const fs::path file = dir.path() / "tandrel_2026-05-10.log";
    // Renamed files of an earlier run (another start day) are not this sink's to delete.
    write_file(dir.path() / "tandrel_2026-04-01.log.2026-04-01", "old run");
    auto sink = std::make_shared<MidnightRotatingFileSink>(file, clock, 30);
    sink->set_formatter(std::make_unique<TandrelLineFormatter>());
    spdlog::logger logger("rot", sink);
    logger.info("start");
    for (int day = 1; day <= 34; ++day) {
        clock.advance(std::chrono::hours(24));
        logger.info("day " + std::to_string(day));
    }
    int renamed = 0;
    for (const auto& name : names_in(dir.path())) {
        if (name.rfind("tandrel_2026-05-10.log.", 0) == 0) ++renamed;
    }
    EXPECT_EQ(renamed, 30);
    // 34 rollovers labelled 05-10 .. 06-12: the four oldest went.
    EXPECT_FALSE(fs::exists(dir.path() / "tandrel_2026-05-10.log.2026-05-10"));
    EXPECT_FALSE(fs::exists(dir.path() / "tandrel_2026-05-10.log.2026-05-13"));
    EXPECT_TRUE(fs::exists(dir.path() / "tandrel_2026-05-10.log.2026-05-14"));
    EXPECT_TRUE(fs::exists(dir.path() / "tandrel_2026-05-10.log.2026-06-12"));
    EXPECT_TRUE(fs::exists(dir.path() / "tandrel_2026-04-01.log.2026-04-01"));
}

TEST(LogSetup, ConsoleAndDayFileAtInfoAndAboveAppendingAcrossStarts) {
    testing::IsolatedInstall install;
    const auto saved_sinks = platform::log_sinks();
    platform::ManualClock clock(local_time(2026, 7, 1, 9, 30, 0));
    const fs::path day_file = install.data() / "logs" / "tandrel_2026-07-01.log";
    for (int start = 0; start < 2; ++start) {
        auto log = setup_logging(install.data(), clock);
        platform::get_logger("signals")->debug("[SIGNAL] debug line {}", start);
        platform::get_logger("signals")->info("[SIGNAL] info line {}", start);
        platform::get_logger("signals")->warn("[SIGNAL] warning line {}", start);
        platform::set_log_sinks({});  // closes the day file like the end of a run
    }
    platform::set_log_sinks(saved_sinks);
    const std::string text = read_file(day_file);
    static const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (INFO|WARNING) - .*)");
    std::istringstream lines(text);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(count, 2 * 4);  // two set-up lines and two component lines per start
    EXPECT_EQ(text.find("debug line"), std::string::npos);
    EXPECT_NE(text.find("INFO - [SIGNAL] info line 0"), std::string::npos);
    EXPECT_NE(text.find("WARNING - [SIGNAL] warning line 1"), std::string::npos);
    EXPECT_NE(text.find("INFO - [LOG] Sistema de logs iniciado: " + day_file.string()), std::string::npos);
    EXPECT_NE(text.find("INFO - [LOG] Retención: 30 días"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::app
