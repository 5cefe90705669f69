#pragma once
// Broker profiles: the trade server's name, the company and the symbol catalogue a terminal
// logged in at that broker shows (names, suffixes, filling modes, volume steps as brokers of
// that kind set them).
#include <string>
#include <vector>

#include "world.h"

namespace tandrel::sim::mt5 {

struct Profile {
    std::string key;      // "metaquotes", "pepperstone", "icmarkets", "xm", "admiral", "generic"
    std::string server;   // trade server name, e.g. "Pepperstone-Demo"
    std::string company;
    std::vector<Symbol> symbols;
};

// The profile of that key; an unknown key gives no value.
std::optional<Profile> find_profile(const std::string& key);
std::vector<std::string> profile_keys();

}  // namespace tandrel::sim::mt5
