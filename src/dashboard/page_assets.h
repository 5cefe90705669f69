#pragma once
// The dashboard page's files, embedded in the binary at build time (embed_page.cmake).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::dashboard {

struct PageAsset {
    std::string_view name;     // "index.html", "dashboard.css", "dashboard.js"
    std::string_view content;
};

const std::vector<PageAsset>& page_assets();

// The asset of that file name and its content type; no value for any other name.
struct ServedAsset {
    std::string_view content;
    std::string content_type;
};
std::optional<ServedAsset> find_page_asset(std::string_view name);

}  // namespace tandrel::dashboard
