#pragma once
// The last lines of the log in memory, for the dashboard: a sink on the shared logger set that
// keeps the newest kCapacity lines, formatted as the log file writes them, with every secret it
// was told of replaced by its masked form before the line is kept. The masks are set before the
// secrets can appear (the master token at start, the connection token when it is issued).
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tandrel::dashboard {

class LogRingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t kCapacity = 200;
    static constexpr std::size_t kMaxLineLength = 400;

    // Every later line shows `masked` where it held `secret` (secrets under 4 characters are
    // ignored: masking them would garble ordinary words).
    void add_mask(std::string secret, std::string masked);

    struct Lines {
        std::uint64_t total = 0;  // lines seen since start: changes whenever a line arrives
        std::vector<std::string> lines;  // oldest first, at most `count`
    };
    Lines last_lines(std::size_t count) const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::string masked(std::string line) const;

    mutable std::mutex ring_mutex_;
    std::vector<std::pair<std::string, std::string>> masks_;
    std::deque<std::string> lines_;
    std::uint64_t total_ = 0;
};

}  // namespace tandrel::dashboard
