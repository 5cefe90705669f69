/*
 * Turns the JSON configuration record into an Mt5Config and finds the terminal's executable on
 * disk. Each field is read by text_of or whole_of, which share one policy: a missing key or a null
 * gives the default, and an unusable value goes to refuse, which throws. The path functions do not
 * depend on the record; Mt5Connection uses them when no path is configured.
 */
#include "brokers/mt5/mt5_config.h"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "model/broker_errors.h"
#include "platform/json_read.h"

namespace tandrel::brokers::mt5 {

namespace jr = platform::json_read;

namespace {

// A record that is not an object has no keys here, so it parses like an empty one.
const nlohmann::json* present(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void refuse(const char* key, const nlohmann::json& value, const char* expected) {
    // The replace handler keeps dump from throwing on invalid UTF-8, which would hide the
    // configuration error.
    std::string shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
    throw model::BrokerConfigError(fmt::format("Configuracion MT5 invalida: '{}' = {} (debe ser {})", key, shown, expected));
}

std::string text_of(const nlohmann::json& record, const char* key) {
    const nlohmann::json* v = present(record, key);
    if (!v) return "";
    if (!v->is_string()) refuse(key, *v, "un texto");
    return v->get<std::string>();
}

// A whole number (a JSON number or a numeric text) of at least `low`.
std::optional<long long> whole_of(const nlohmann::json& record, const char* key, long long low, const char* expected) {
    const nlohmann::json* v = present(record, key);
    if (!v) return std::nullopt;
    const std::optional<double> d = jr::lenient_number(*v);
    // The range is tested on the double, before the cast. Up to 9.0e15, just below 2^53, a double
    // holds whole numbers exactly. With low = 1, 250 passes while 2.5, 0 and NaN are refused.
    if (!d || *d != std::trunc(*d) || *d < static_cast<double>(low) || *d > 9.0e15) refuse(key, *v, expected);
    return static_cast<long long>(*d);
}

}  // namespace

Mt5Config Mt5Config::from_json(const nlohmann::json& record) {
    Mt5Config c;
    c.path = text_of(record, "path");
    c.timeout = whole_of(record, "timeout", 1, "un entero positivo de milisegundos").value_or(c.timeout);
    c.magic_number = whole_of(record, "magic_number", 0, "un entero no negativo").value_or(c.magic_number);
    c.broker_name = text_of(record, "broker_name");
    c.server = text_of(record, "server");
    c.login = whole_of(record, "login", 0, "un numero de cuenta");
    return c;
}

const std::vector<std::filesystem::path>& default_terminal_paths() {
    static const std::vector<std::filesystem::path> paths = {
        "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
        "C:\\Program Files (x86)\\MetaTrader 5\\terminal64.exe",
        "C:\\Program Files\\Pepperstone MetaTrader 5\\terminal64.exe",
        "C:\\Program Files\\IC Markets MetaTrader 5\\terminal64.exe",
        "C:\\Program Files\\XM MT5\\terminal64.exe",
        "C:\\Program Files\\Admiral Markets MT5\\terminal64.exe",
    };
    return paths;
}

std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& paths) {
    for (const auto& p : paths) {
        std::error_code ec;
        // With the error_code overload an unreadable path counts as absent and the search goes on
        // instead of throwing.
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace tandrel::brokers::mt5
