#pragma once
// Volumes and filling modes of one symbol, from its record. Pure functions.
#include <optional>
#include <string>
#include <vector>

#include "mt5/terminal_records.h"

namespace tandrel::brokers::mt5 {

inline constexpr int kFillingFok = 0, kFillingIoc = 1, kFillingReturn = 2, kFillingBoc = 3;

// The quantity on the symbol's step (ties to the even step), within its minimum and maximum,
// rounded to 2 decimals. 2.5 with step 1 gives 2, 3.5 gives 4; 0.004 with minimum 0.01 gives 0.01.
double adjust_volume(double quantity, const ::tandrel::mt5::SymbolInfo& symbol);

// The largest volume on the symbol's step that is not above `cap` (for closes: never more than is
// held); 0 when even one step is more.
double volume_not_above(double cap, const ::tandrel::mt5::SymbolInfo& symbol);

// FOK when flag 1 is set, else IOC when flag 2 is set, else RETURN.
int filling_from_flags(int flags);

// "FOK", "IOC", "RETURN", "BOC", or "UNKNOWN".
std::string filling_name(int mode);

// The modes to try after `refused` was answered 10030, in order: those the flags offer, then
// RETURN, leaving out the refused one.
std::vector<int> filling_alternatives(int flags, int refused);

}  // namespace tandrel::brokers::mt5
