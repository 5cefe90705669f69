#include "group_pattern.h"

#include <cctype>
#include <vector>

namespace tandrel::sim::mt5 {

namespace {

bool wildcard(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    auto same = [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)); };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && same(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool group_matches(const std::string& group, const std::string& name) {
    bool any_positive = false, positive_hit = false;
    std::size_t start = 0;
    while (start <= group.size()) {
        std::size_t end = group.find(',', start);
        if (end == std::string::npos) end = group.size();
        std::string part = group.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (part[0] == '!') {
            if (wildcard(part.substr(1), name)) return false;
        } else {
            any_positive = true;
            positive_hit = positive_hit || wildcard(part, name);
        }
    }
    return !any_positive || positive_hit;
}

}  // namespace tandrel::sim::mt5
