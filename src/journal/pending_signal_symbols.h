#pragma once
// The symbols of signal orders whose story is not finished: sent with no known fate yet, or filled
// without the signal server holding their report. After a crash such a position belongs to a
// signal the copy engine is about to settle and report, not to nobody. Read straight from the
// journal file, without opening it for writing (the copy engine owns that).
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tandrel::journal {

// Upper-case symbols. No value when the file exists but cannot be read; an empty set when there is
// no journal yet. Never throws.
std::optional<std::set<std::string>> pending_signal_symbols(const std::filesystem::path& data_folder);

}  // namespace tandrel::journal
