#pragma once
// Which suffix the broker puts on its share names, voted by the anchors of symbol_tables.h
// found in the terminal's catalogue. Pure function.
#include <optional>
#include <string>
#include <vector>

namespace tandrel::brokers::mt5 {

struct SuffixVote {
    std::optional<std::string> suffix;  // the winner; none when no anchor is in the catalogue
    long long votes = 0;                // anchors that gave the winner
    long long anchors_found = 0;        // anchors that gave any suffix
};

// An anchor that is a name itself gives the empty suffix; otherwise the shortest remainder of
// the names that start with it and go on with neither a letter nor a digit. The suffix most
// anchors gave wins; on a tie, the one an earlier anchor gave.
SuffixVote vote_suffix(const std::vector<std::string>& catalogue);

}  // namespace tandrel::brokers::mt5
