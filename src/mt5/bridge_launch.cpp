#include "mt5/bridge_launch.h"

#include <sstream>

#include "platform/paths.h"

namespace tandrel::mt5 {

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

std::vector<BridgeCommand> bridge_commands(const TerminalClientSettings& settings) {
    std::string script = settings.bridge_script;
    if (script.empty()) script = (platform::executable_path().parent_path() / kBridgeScriptName).string();
    std::vector<std::vector<std::string>> interpreters;
    if (!words(settings.python).empty()) {
        interpreters.push_back(words(settings.python));
    } else {
#ifdef _WIN32
        interpreters = {{"py", "-3"}, {"python"}};
#else
        interpreters = {{"python3"}};
#endif
    }
    std::vector<BridgeCommand> out;
    for (const auto& interpreter : interpreters) {
        BridgeCommand c;
        c.program = interpreter.front();
        c.arguments.assign(interpreter.begin() + 1, interpreter.end());
        // Unbuffered, so no answer waits in Python's buffers.
        c.arguments.push_back("-u");
        c.arguments.push_back(script);
        c.environment = settings.environment;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace tandrel::mt5
