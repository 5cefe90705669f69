#include "app/midnight_rotating_file_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "app/local_time.h"

namespace tandrel::app {
namespace fs = std::filesystem;

namespace {

std::FILE* open_for_append(const fs::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

MidnightRotatingFileSink::MidnightRotatingFileSink(fs::path file, platform::Clock& clock,
                                                   std::size_t keep)
    : file_(std::move(file)), clock_(clock), keep_(keep) {
    out_ = open_for_append(file_);
    if (!out_) {
        throw std::runtime_error(
            fmt::format("cannot open log file {}: {}", file_.string(), std::strerror(errno)));
    }
    schedule_from(clock_.now_utc());
}

MidnightRotatingFileSink::~MidnightRotatingFileSink() {
    if (out_) std::fclose(out_);
}

void MidnightRotatingFileSink::schedule_from(platform::WallTime now) {
    day_ending_at_rollover_ = local_date_text(now);
    rollover_at_ = next_local_midnight(now);
}

void MidnightRotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    const auto now = clock_.now_utc();
    if (now >= rollover_at_) rollover(now);
    if (!out_) {
        out_ = open_for_append(file_);
        if (!out_) return;  // the line is dropped; logging never stops the client
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), out_);
    std::fflush(out_);
}

void MidnightRotatingFileSink::flush_() {
    if (out_) std::fflush(out_);
}

void MidnightRotatingFileSink::rollover(platform::WallTime now) {
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
    }
    const fs::path renamed = file_.string() + "." + day_ending_at_rollover_;
    std::error_code ec;
    if (fs::exists(renamed, ec)) fs::remove(renamed, ec);
    fs::rename(file_, renamed, ec);  // on failure writing simply goes on in the same file
    delete_surplus_renamed_files();
    out_ = open_for_append(file_);
    schedule_from(now);
}

void MidnightRotatingFileSink::delete_surplus_renamed_files() {
    static const std::regex date_suffix(R"(^\d{4}-\d{2}-\d{2}(\.\w+)?$)");
    const std::string prefix = file_.filename().string() + ".";
    std::vector<fs::path> renamed;
    std::error_code ec;
    for (fs::directory_iterator it(file_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::regex_match(name.substr(prefix.size()), date_suffix)) {
            renamed.push_back(it->path());
        }
    }
    if (renamed.size() <= keep_) return;
    std::sort(renamed.begin(), renamed.end());
    for (std::size_t i = 0; i + keep_ < renamed.size(); ++i) {
        std::error_code rm;
        fs::remove(renamed[i], rm);
    }
}

}  // namespace tandrel::app
