#include "realism.h"

#include "platform/json_read.h"

namespace tandrel::sim::tws {

namespace jr = platform::json_read;

namespace {

void read_bool(const nlohmann::json& j, const char* key, bool& target, std::vector<std::string>& problems) {
    if (!j.contains(key)) return;
    if (const auto v = jr::opt_bool(j, key)) target = *v;
    else problems.push_back(std::string("realism.") + key + " is not true or false; kept");
}

}  // namespace

std::vector<std::string> apply_realism_json(RealismConfig& r, const nlohmann::json& j) {
    std::vector<std::string> problems;
    if (!j.is_object()) {
        problems.push_back("realism is not an object; ignored");
        return problems;
    }
    read_bool(j, "trading_hours", r.trading_hours, problems);
    read_bool(j, "tif_preset_warning", r.tif_preset_warning, problems);
    read_bool(j, "tick_check", r.tick_check, problems);
    read_bool(j, "presubmitted_first", r.presubmitted_first, problems);
    read_bool(j, "pending_cancel", r.pending_cancel, problems);
    read_bool(j, "api_cancelled", r.api_cancelled, problems);
    if (j.contains("repeat_status_ratio")) {
        const auto v = jr::opt_double(j, "repeat_status_ratio");
        if (v && *v >= 0 && *v <= 1) r.repeat_status_ratio = *v;
        else problems.push_back("realism.repeat_status_ratio is not a number from 0 to 1; kept");
    }
    return problems;
}

nlohmann::ordered_json realism_json(const RealismConfig& r) {
    return nlohmann::ordered_json{{"trading_hours", r.trading_hours},
                                  {"tif_preset_warning", r.tif_preset_warning},
                                  {"tick_check", r.tick_check},
                                  {"presubmitted_first", r.presubmitted_first},
                                  {"repeat_status_ratio", r.repeat_status_ratio},
                                  {"pending_cancel", r.pending_cancel},
                                  {"api_cancelled", r.api_cancelled}};
}

}  // namespace tandrel::sim::tws
