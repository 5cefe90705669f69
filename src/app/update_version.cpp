#include "app/update_version.h"

#include <vector>

namespace tandrel::app {
namespace {

std::optional<std::vector<unsigned long long>> parts_of(std::string_view text) {
    std::vector<unsigned long long> parts;
    if (text.empty()) return std::nullopt;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.size() > 9) return std::nullopt;
        unsigned long long value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long long>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    const auto pa = parts_of(a), pb = parts_of(b);
    if (!pa || !pb) return std::nullopt;
    const std::size_t n = std::max(pa->size(), pb->size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool is_newer_version(std::string_view offered, std::string_view running) {
    const auto order = compare_versions(offered, running);
    return order && *order > 0;
}

}  // namespace tandrel::app
