#include "app/update_calls.h"

#include <stdexcept>

namespace tandrel::app {
namespace {

struct WizardUpdate {
    std::unique_ptr<platform::HttpClient> owned_http;
    platform::HttpClient* http = nullptr;
    UpdateSettings settings;
    std::unique_ptr<UpdateManager> manager;
    std::optional<std::string> download_url;
};

}  // namespace

UpdateCalls update_manager_calls(platform::HttpClient* http, UpdateSettings settings) {
    auto state = std::make_shared<WizardUpdate>();
    state->http = http;
    state->settings = std::move(settings);
    UpdateCalls calls;
    calls.check_for_update = [state](const std::string& server_url, const std::string& token,
                                     std::string_view version) {
        if (!state->http) {
            state->owned_http = platform::make_http_client();
            state->http = state->owned_http.get();
        }
        state->manager = std::make_unique<UpdateManager>(*state->http, server_url, token, state->settings);
        state->manager->current_version = std::string(version);
        state->download_url.reset();
        const UpdateCheckResult result = state->manager->check();
        if (result.outcome == UpdateCheckOutcome::failed) throw std::runtime_error(result.reason);
        if (result.outcome != UpdateCheckOutcome::update_available || !result.offer) return false;
        state->download_url = result.offer->download_url;
        return true;
    };
    calls.apply_update = [state] {
        return state->manager && state->download_url &&
               state->manager->download_and_apply_update(*state->download_url);
    };
    calls.end_process = [state] {
        if (state->manager) state->manager->end_process();
    };
    return calls;
}

}  // namespace tandrel::app
