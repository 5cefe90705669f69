// Test helper: writes the arguments it was given (after the output file's name), one JSON
// string per line in UTF-8, to the file named by its first argument, as the C runtime parsed
// them (wmain), and exits with status 3.
#include <windows.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/win32_text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::FILE* out = ::_wfopen(argv[1], L"wb");
    if (!out) return 2;
    for (int i = 2; i < argc; ++i) {
        const std::string line = nlohmann::json(tandrel::platform::win32::narrow(argv[i])).dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
    return 3;
}
