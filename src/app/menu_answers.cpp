#include "app/menu_answers.h"

#include <charconv>
#include <regex>

#include "app/process_control.h"

namespace tandrel::app {

ParsedNumber parse_whole_number(const std::string& text) {
    static const std::regex form(R"([+-]?[0-9]+(_[0-9]+)*)");
    if (!std::regex_match(text, form)) return {};
    std::string digits;
    for (char c : text) {
        if (c != '_' && c != '+') digits += c;
    }
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return {true, std::nullopt};
    return {true, v};
}

std::optional<std::size_t> menu_index(const std::string& text, std::size_t count) {
    const ParsedNumber n = parse_whole_number(text);
    if (!n.value || *n.value < 1 || static_cast<unsigned long long>(*n.value) > count) return std::nullopt;
    return static_cast<std::size_t>(*n.value - 1);
}

std::string answer_or_interrupt(platform::Prompt& prompt, std::string_view question) {
    auto answer = prompt.ask(question);
    if (!answer) throw UserInterrupt{};
    return *answer;
}

std::string value_text(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace tandrel::app
