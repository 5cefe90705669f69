#pragma once
// The terminal's group filter ("*USD*,!EUR*"): comma-separated patterns with '*' wildcards; a
// name matches when it matches a pattern without '!' (or there is none) and no '!' pattern.
// Letter case is ignored.
#include <string>

namespace tandrel::sim::mt5 {

bool group_matches(const std::string& group, const std::string& name);

}  // namespace tandrel::sim::mt5
