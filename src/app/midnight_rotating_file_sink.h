#pragma once
// The day file of the log. At each local midnight the file in use is renamed to its own name +
// "." + the date of the day that ended, and writing goes on in a fresh file under the original
// name; of the renamed files of this name, the newest `keep` stay.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "platform/clock.h"

namespace tandrel::app {

class MidnightRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens file for appending (creating it). Throws std::runtime_error when it cannot.
    MidnightRotatingFileSink(std::filesystem::path file, platform::Clock& clock, std::size_t keep);
    ~MidnightRotatingFileSink() override;

    const std::filesystem::path& file() const { return file_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void schedule_from(platform::WallTime now);
    void rollover(platform::WallTime now);
    void delete_surplus_renamed_files();

    std::filesystem::path file_;
    platform::Clock& clock_;
    std::size_t keep_;
    std::FILE* out_ = nullptr;
    platform::WallTime rollover_at_;
    std::string day_ending_at_rollover_;  // YYYY-MM-DD of the day that ends at rollover_at_
};

}  // namespace tandrel::app
