#pragma once
// UTF-8 text to the Windows-1252 code page (what the self-update's batch script is written in).
#include <string>
#include <string_view>

namespace tandrel::platform {

// Characters the code page does not have, and malformed UTF-8 bytes, become '?'.
std::string utf8_to_windows1252(std::string_view utf8);

}  // namespace tandrel::platform
