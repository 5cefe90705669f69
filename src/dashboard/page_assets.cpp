/*
 * Looks up an embedded page file by its exact name and pairs it with a content type chosen from
 * the suffix.
 */
#include "dashboard/page_assets.h"

namespace tandrel::dashboard {

namespace {
std::string content_type_of(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}
}  // namespace

std::optional<ServedAsset> find_page_asset(std::string_view name) {
    for (const PageAsset& asset : page_assets()) {
        // The content is a view into the embedded asset, not a copy; a name with a leading slash
        // finds nothing.
        if (asset.name == name) return ServedAsset{asset.content, content_type_of(name)};
    }
    return std::nullopt;
}

}  // namespace tandrel::dashboard
