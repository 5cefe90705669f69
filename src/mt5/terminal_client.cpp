// The exchange with the bridge: starting it (and replaying the attachment after a restart), one
// request line out, its answer line back within the time-out, and what each way of failing means.
#include "mt5/terminal_client.h"

#include "mt5/bridge_launch.h"
#include "platform/clock.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "mt5/terminal_log.h"

namespace tandrel::mt5 {

namespace {


constexpr std::chrono::milliseconds kStopGrace{1000};

// Bridge error kinds that mean the request never reached the terminal.
bool refused_kind(const std::string& kind) {
    return kind == "bad_request" || kind == "unknown_call" || kind == "bad_argument";
}

std::string clip(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "..." : text; }

}  // namespace

TerminalClient::TerminalClient(TerminalClientSettings settings, BridgeFactory factory)
    : settings_(std::move(settings)), factory_(std::move(factory)) {}

TerminalClient::~TerminalClient() {
    std::lock_guard lock(mutex_);
    drop_bridge(kStopGrace);
}

int TerminalClient::bridge_pid() {
    std::lock_guard lock(mutex_);
    return process_ && process_->running() ? process_->pid() : 0;
}

int TerminalClient::bridge_starts() {
    std::lock_guard lock(mutex_);
    return starts_;
}

void TerminalClient::stop_bridge() {
    std::lock_guard lock(mutex_);
    drop_bridge(kStopGrace);
}

void TerminalClient::drop_bridge(std::chrono::milliseconds grace) {
    if (!process_) return;
    process_->stop(grace);
    process_.reset();
}

std::string TerminalClient::start_bridge() {
    std::string why;
    for (const BridgeCommand& command : bridge_commands(settings_)) {
        auto process = factory_();
        process->on_error_line = [](const std::string& line) { log()->debug("[MT5] bridge: {}", clip(line)); };
        if (std::string error = process->start(command); !error.empty()) {
            why += (why.empty() ? "" : "; ") + error;
            continue;
        }
        ++starts_;
        // The bridge's first line says whether it has the terminal's package.
        const LineRead hello = process->read_line(settings_.start_timeout, settings_.max_answer_length);
        const auto doc = hello.kind == LineRead::Kind::line ? platform::json_read::parse(hello.text) : std::nullopt;
        if (!doc || !doc->is_object() || platform::json_read::get_string(*doc, "bridge") != "tandrel-mt5-bridge") {
            why += (why.empty() ? "" : "; ") + command.program + ": no greeting from the bridge";
            process->stop(std::chrono::milliseconds(0));
            continue;
        }
        if (const std::string error = platform::json_read::get_string(*doc, "error"); !error.empty()) {
            why += (why.empty() ? "" : "; ") + error;
            process->stop(kStopGrace);
            continue;
        }
        process_ = std::move(process);
        log()->info("[MT5] Bridge started (pid {}, package {})", process_->pid(),
                    platform::json_read::get_string(*doc, "package_version", "?"));
        return "";
    }
    return why.empty() ? "no command to start the bridge" : why;
}

std::string TerminalClient::ensure_bridge() {
    if (process_ && process_->running()) return "";
    const bool restart = process_ != nullptr || starts_ > 0;
    drop_bridge(std::chrono::milliseconds(0));
    if (std::string error = start_bridge(); !error.empty()) return error;
    if (restart && attached_with_) {
        // A new bridge is a new attachment: attach it the way the last one was.
        const auto timeout = std::chrono::milliseconds(attached_timeout_.value_or(60000)) + settings_.initialize_margin;
        const Raw replay = exchange("initialize", *attached_with_, timeout);
        if (!process_) return "the bridge ended while attaching again";
        if (replay.failure == CallFailure::none && replay.result == true) {
            log()->info("[MT5] Bridge restarted and attached again");
        } else {
            log()->warn("[MT5] Bridge restarted; attaching again failed: {} ({} {})", to_string(replay.failure),
                           replay.last_error.code, replay.last_error.message);
        }
    }
    return "";
}

TerminalClient::Raw TerminalClient::call(const std::string& name, nlohmann::json args, std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    if (std::string error = ensure_bridge(); !error.empty()) {
        log()->error("[MT5] Bridge could not start: {}", error);
        return Raw{CallFailure::bridge_unavailable, nullptr, LastError{-1, error}, error, false};
    }
    Raw raw = exchange(name, args, timeout);
    if (name == "initialize") {
        if (raw.failure == CallFailure::none && raw.result == true) {
            attached_with_ = args;
            attached_timeout_ = platform::json_read::opt_int(args, "timeout");
        } else if (raw.failure == CallFailure::terminal_error) {
            attached_with_.reset();
        }
    } else if (name == "shutdown" && (raw.failure == CallFailure::none || raw.failure == CallFailure::terminal_error)) {
        attached_with_.reset();
    }
    return raw;
}

TerminalClient::Raw TerminalClient::exchange(const std::string& name, const nlohmann::json& args,
                                             std::chrono::milliseconds timeout) {
    const long long id = ++next_id_;
    const nlohmann::json request{{"id", id}, {"call", name}, {"args", args}};
    if (!process_->write_line(request.dump())) {
        drop_bridge(std::chrono::milliseconds(0));
        log()->warn("[MT5] Bridge gone before {} was written", name);
        return Raw{CallFailure::bridge_died, nullptr, {}, "the bridge ended before the request was written", false};
    }
    platform::Clock& clock = platform::clock();
    const auto deadline = clock.now_steady() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now_steady());
        const LineRead read = process_->read_line(std::max(left, std::chrono::milliseconds(0)), settings_.max_answer_length);
        if (read.kind == LineRead::Kind::timed_out) {
            log()->error("[MT5] {} unanswered after {} ms; the bridge is stopped", name, timeout.count());
            drop_bridge(std::chrono::milliseconds(0));
            return Raw{CallFailure::timed_out, nullptr, {}, name + " unanswered within " + std::to_string(timeout.count()) + " ms"};
        }
        if (read.kind == LineRead::Kind::closed) {
            log()->error("[MT5] The bridge ended during {}", name);
            drop_bridge(std::chrono::milliseconds(0));
            return Raw{CallFailure::bridge_died, nullptr, {}, "the bridge ended during " + name};
        }
        if (read.kind == LineRead::Kind::too_long) {
            log()->error("[MT5] Answer to {} longer than {} bytes; the bridge is stopped", name, settings_.max_answer_length);
            drop_bridge(std::chrono::milliseconds(0));
            return Raw{CallFailure::bad_answer, nullptr, {}, "answer too long"};
        }
        const auto doc = platform::json_read::parse(read.text);
        if (!doc || !doc->is_object()) {
            log()->warn("[MT5] Unreadable line from the bridge skipped: {}", clip(read.text));
            continue;
        }
        const auto answer_id = platform::json_read::opt_int(*doc, "id");
        if (!answer_id || *answer_id != id) {
            log()->warn("[MT5] Line from the bridge for another request skipped: {}", clip(read.text));
            continue;
        }
        Problems problems;
        Raw raw;
        if (doc->contains("last_error")) raw.last_error = read_last_error((*doc)["last_error"], problems);
        if (auto error = doc->find("error"); error != doc->end()) {
            const std::string kind = platform::json_read::get_string(*error, "kind");
            raw.detail = platform::json_read::get_string(*error, "message", "bridge error");
            raw.failure = refused_kind(kind) ? CallFailure::refused
                          : kind == "exception" ? CallFailure::package_error
                                                : CallFailure::bad_answer;
            log()->error("[MT5] {}: bridge error {}: {}", name, kind, clip(raw.detail));
            return raw;
        }
        const auto ok = platform::json_read::opt_bool(*doc, "ok");
        if (!ok) {
            log()->error("[MT5] {}: answer without 'ok': {}", name, clip(read.text));
            return Raw{CallFailure::bad_answer, nullptr, {}, "answer without 'ok'"};
        }
        raw.result = doc->value("result", nlohmann::json());
        if (!*ok) {
            raw.failure = CallFailure::terminal_error;
            raw.detail = raw.last_error.message;
        }
        for (const std::string& p : problems) log()->warn("[MT5] {}: {}", name, p);
        return raw;
    }
}

}  // namespace tandrel::mt5
