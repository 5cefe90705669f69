#include "app/tandrel_config.h"

#include <cstdlib>

#include "model/config_file.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace tandrel::app {
namespace {

std::string environment_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
    return fallback;
}

}  // namespace

std::string TandrelConfig::BASE_SERVER_IP() {
    return environment_or("BASE_SERVER_IP", std::string(server::kDefaultServerHost));
}

std::string TandrelConfig::SERVER_URL() {
    return environment_or("SERVER_URL", server::default_server_url());
}

platform::HttpCompression TandrelConfig::HTTP_COMPRESSION() {
    const std::string text = environment_or("TANDREL_HTTP_COMPRESSION", "gzip");
    if (const auto parsed = platform::parse_http_compression(text)) return *parsed;
    platform::get_logger("tandrel")->warn(
        "[CONFIG] TANDREL_HTTP_COMPRESSION '{}' is not gzip, none or any; using gzip", text);
    return platform::HttpCompression::gzip_deflate;
}

std::string TandrelConfig::market_display(std::string_view key) {
    if (const auto* market = find_market(key)) return std::string(market->display);
    return std::string(key);
}

std::string TandrelConfig::get_server_url(std::string_view market_key) {
    return server::server_url_for_market(BASE_SERVER_IP(), market_key);
}

std::filesystem::path TandrelConfig::get_base_path() { return platform::get_base_path(); }

std::filesystem::path TandrelConfig::get_data_path() { return platform::get_data_path(); }

std::filesystem::path TandrelConfig::get_config_path() { return model::config_file_path(); }

}  // namespace tandrel::app
