/*
 * Lets each anchor ticker vote for the text the catalogue puts behind it and returns the text with
 * the most votes. Names are upper-cased into a sorted set first, so names that begin with an
 * anchor stand together and lower_bound finds the first of them; suffixes come out in upper case.
 */
#include "brokers/mt5/suffix_discovery.h"

#include <cctype>
#include <map>
#include <set>

#include "brokers/mt5/symbol_tables.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

SuffixVote vote_suffix(const std::vector<std::string>& catalogue) {
    std::set<std::string, std::less<>> names;
    for (const std::string& name : catalogue) names.insert(platform::upper(name));

    std::vector<std::string> order;          // suffixes in the order anchors first gave them
    std::map<std::string, long long> votes;  // suffix -> anchors
    SuffixVote out;
    for (const std::string& anchor : suffix_anchors()) {
        std::optional<std::string> suffix;
        if (names.contains(anchor)) {
            suffix = "";
        } else {
            for (auto it = names.lower_bound(anchor); it != names.end() && it->starts_with(anchor); ++it) {
                if (it->size() <= anchor.size()) continue;
                const unsigned char next = static_cast<unsigned char>((*it)[anchor.size()]);
                // A letter or digit means a different, longer ticker: for anchor XYZ, "XYZ.US"
                // offers ".US" while "XYZA" is passed over.
                if (std::isalnum(next)) continue;
                std::string rest = it->substr(anchor.size());
                if (!suffix || rest.size() < suffix->size()) suffix = std::move(rest);
            }
        }
        if (!suffix) continue;
        ++out.anchors_found;
        if (votes[*suffix]++ == 0) order.push_back(*suffix);
    }
    for (const std::string& s : order) {
        // Strictly greater, so on a tie the suffix that was seen first stays.
        if (!out.suffix || votes[s] > out.votes) {
            out.suffix = s;
            out.votes = votes[s];
        }
    }
    return out;
}

}  // namespace tandrel::brokers::mt5
