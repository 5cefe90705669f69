#pragma once
// Numbers the way the client's texts quote them, after Python's format mini-language:
// "[+][,][.N](f|%)", e.g. ",.2f" -> "1,234.57", "+.2f" -> "+3.10", ".2%" -> "12.50%",
// ",.0f" -> "1,235". Rounding is to the nearest representable decimal, as Python does.
// Without ".N" the precision is 6. NaN and infinity read "nan", "inf", "-inf" ("+inf" with '+',
// "inf%" with '%'); negative zero keeps its sign ("-0.00"), as in Python. A format outside this
// form (a programming error) gives the shortest text that reads back as the value ("1234.5").
#include <string>
#include <string_view>

namespace tandrel::platform {

std::string pyfmt(double value, std::string_view format);

// Two decimals without grouping, "1234.57": the amounts of the log lines.
inline std::string two_decimals(double value) { return pyfmt(value, ".2f"); }

}  // namespace tandrel::platform
