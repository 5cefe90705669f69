#pragma once
// Windows only: the Win32 calls speak UTF-16, the client speaks UTF-8.
#ifdef _WIN32
#include <string>
#include <string_view>

namespace tandrel::platform::win32 {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for a GetLastError() code, without the trailing line break.
std::string error_text(unsigned long code);

}  // namespace tandrel::platform::win32
#endif
