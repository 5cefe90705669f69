/*
 * Keeps recent log lines in a ring that the dashboard can read while logging goes on. Each message
 * is formatted, stripped of its line end, masked, cut to length and appended, and the oldest line
 * drops out once the ring is full. ring_mutex_ guards masks, lines and counter together.
 */
#include "dashboard/log_ring_sink.h"

namespace tandrel::dashboard {

void LogRingSink::add_mask(std::string secret, std::string masked) {
    if (secret.size() < 4) return;
    std::lock_guard lock(ring_mutex_);
    // The first mask registered for a secret stays; adding the same secret again changes nothing.
    for (const auto& [known, _] : masks_)
        if (known == secret) return;
    masks_.emplace_back(std::move(secret), std::move(masked));
}

std::string LogRingSink::masked(std::string line) const {
    for (const auto& [secret, replacement] : masks_) {
        // The search resumes behind the replacement, so a replacement that itself contains the
        // secret cannot loop forever.
        for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + replacement.size())) {
            line.replace(at, secret.size(), replacement);
        }
    }
    return line;
}

void LogRingSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard lock(ring_mutex_);
    // Masked before it is cut, so a cut never leaves half a secret.
    line = masked(std::move(line));
    if (line.size() > kMaxLineLength) line = line.substr(0, kMaxLineLength) + "...";
    lines_.push_back(std::move(line));
    if (lines_.size() > kCapacity) lines_.pop_front();
    ++total_;
}

LogRingSink::Lines LogRingSink::last_lines(std::size_t count) const {
    std::lock_guard lock(ring_mutex_);
    Lines out;
    out.total = total_;
    // With 200 lines kept, a count of 50 starts at index 150; a count of 300 starts at 0, since
    // the unsigned subtraction would wrap.
    const std::size_t first = lines_.size() > count ? lines_.size() - count : 0;
    out.lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end());
    return out;
}

}  // namespace tandrel::dashboard
