#include "session/scenario.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tandrel::tools {

long long TimelineSignal::id() const {
    auto it = signal.find("id");
    return it != signal.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

Scenario Scenario::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the scenario " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    Json doc = Json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error("the scenario " + file.string() + " is not JSON");
    return parse(doc);
}

Scenario Scenario::parse(const Json& doc) {
    if (!doc.is_object() || !doc.contains("timeline") || !doc["timeline"].is_array())
        throw std::runtime_error("a scenario is an object with a \"timeline\" list");
    Scenario s;
    s.description = doc.value("description", "");
    s.tws = doc.value("tws", Json::object());
    s.server = doc.value("server", Json::object());
    s.final = doc.value("final", Json::object());
    s.market_close = doc.value("market_close", Json());
    s.mt5 = doc.value("mt5", Json());
    if (!s.mt5.is_null() && !s.mt5.is_object()) throw std::runtime_error("the scenario's \"mt5\" is an object");
    if (const Json clock = doc.value("clock", Json()); clock.is_object()) {
        s.clock.start = clock.value("start", "");
        s.clock.speed = clock.value("speed", 1.0);
        if (!(s.clock.speed > 0)) throw std::runtime_error("the scenario's clock speed must be above 0");
    }
    for (const Json& entry : doc["timeline"]) {
        if (!entry.is_object() || !entry.contains("at") || !entry["at"].is_number())
            throw std::runtime_error("every timeline entry has a number \"at\": " + entry.dump());
        const double at = entry["at"].get<double>();
        if (entry.contains("signal")) {
            TimelineSignal t;
            t.at = at;
            t.label = entry.value("label", "");
            t.signal = entry["signal"];
            t.expect = entry.value("expect", Json());
            if (entry.contains("duplicate_of")) t.duplicate_of = entry["duplicate_of"].get<long long>();
            if (t.id() == 0 && !t.expect.is_object())
                throw std::runtime_error("a signal without an integer id needs \"expect\": " + entry.dump());
            s.signals.push_back(std::move(t));
        } else if (entry.contains("prices")) {
            s.prices.push_back(PriceStep{at, entry["prices"].is_array() ? entry["prices"] : Json::array({entry["prices"]})});
        } else {
            throw std::runtime_error("a timeline entry holds \"signal\" or \"prices\": " + entry.dump());
        }
    }
    for (const auto& t : s.signals) {
        if (!t.duplicate_of && !t.expect.is_object())
            throw std::runtime_error("signal " + std::to_string(t.id()) + " has no \"expect\"");
        if (t.duplicate_of && !s.original(*t.duplicate_of))
            throw std::runtime_error("duplicate of an unknown signal " + std::to_string(*t.duplicate_of));
    }
    return s;
}

std::vector<long long> Scenario::signal_ids() const {
    std::vector<long long> ids;
    std::set<long long> seen;
    for (const auto& t : signals) {
        if (seen.insert(t.id()).second) ids.push_back(t.id());
    }
    return ids;
}

const TimelineSignal* Scenario::original(long long id) const {
    for (const auto& t : signals) {
        if (t.id() == id && !t.duplicate_of) return &t;
    }
    return nullptr;
}

double Scenario::last_at() const {
    double last = 0;
    for (const auto& t : signals) last = std::max(last, t.at);
    for (const auto& p : prices) last = std::max(last, p.at);
    return last;
}

Json Scenario::mt5_simulator() const {
    const Json simulator = mt5.is_object() ? mt5.value("simulator", Json::object()) : Json::object();
    return simulator.is_object() ? simulator : Json::object();
}

Scenario Scenario::for_mt5() const {
    if (!mt5.is_object())
        throw std::runtime_error("the scenario has no \"mt5\" section: it says nothing of a MetaTrader 5 session");
    if (market_close.is_object())
        throw std::runtime_error("a session into the market's close runs against TWS only");
    if (clock.speed != 1.0)
        throw std::runtime_error("the MetaTrader 5 simulator's clock runs at real time: the scenario's clock speed must be 1");
    Scenario out = *this;
    if (mt5.contains("description") && mt5["description"].is_string()) out.description = mt5["description"].get<std::string>();
    const Json symbols = mt5.value("symbols", Json::object());
    const Json patches = mt5.value("expect", Json::object());
    if (!symbols.is_object() || !patches.is_object())
        throw std::runtime_error("the \"mt5\" section's \"symbols\" and \"expect\" are objects");
    for (auto it = patches.begin(); it != patches.end(); ++it) {
        long long id = 0;
        try {
            std::size_t used = 0;
            id = std::stoll(it.key(), &used);
            if (used != it.key().size()) id = 0;
        } catch (...) {
        }
        TimelineSignal* target = nullptr;
        for (auto& t : out.signals)
            if (id != 0 && t.id() == id && !t.duplicate_of) target = &t;
        if (!target || !it->is_object())
            throw std::runtime_error("the \"mt5\" section's \"expect\" patches an unknown signal: " + it.key());
        target->expect.merge_patch(*it);
    }
    if (mt5.contains("final")) {
        if (!mt5["final"].is_object()) throw std::runtime_error("the \"mt5\" section's \"final\" is an object");
        out.final = mt5["final"];
    }
    // The master's prices ("last") land on the broker's symbol as its mid, the spread kept.
    for (auto& step : out.prices) {
        Json forms = Json::array();
        for (const Json& p : step.prices) {
            if (!p.is_object() || !p.contains("symbol") || !p["symbol"].is_string() || !p.contains("last") ||
                !p["last"].is_number())
                throw std::runtime_error("a price move against MetaTrader 5 gives \"symbol\" and \"last\": " + p.dump());
            const std::string ticker = p["symbol"].get<std::string>();
            const std::string name = symbols.contains(ticker) && symbols[ticker].is_string()
                                         ? symbols[ticker].get<std::string>()
                                         : ticker;
            forms.push_back(Json{{"symbol", name}, {"mid", p["last"]}});
        }
        step.prices = std::move(forms);
    }
    return out;
}

ScenarioPlayer::ScenarioPlayer(const Scenario& scenario, const JsonHttp& server_control, const JsonHttp& broker_control,
                               double time_scale)
    : scenario_(scenario), server_(server_control), broker_(broker_control), scale_(time_scale),
      applied_(scenario.prices.size(), false) {}

void ScenarioPlayer::start(const std::string& token) {
    started_ = std::chrono::steady_clock::now();
    Json items = Json::array();
    for (const auto& t : scenario_.signals)
        items.push_back(Json{{"token", token}, {"signal", t.signal}, {"release_after_seconds", t.at * scale_}});
    server_.post_ok("/signals", Json{{"items", items}});
    tick();
}

double ScenarioPlayer::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

bool ScenarioPlayer::tick() {
    const double now = elapsed_seconds();
    bool all = true;
    for (std::size_t i = 0; i < scenario_.prices.size(); ++i) {
        if (applied_[i]) continue;
        if (scenario_.prices[i].at * scale_ > now) {
            all = false;
            continue;
        }
        for (const Json& body : scenario_.prices[i].prices) broker_.post_ok("/prices", body);
        applied_[i] = true;
    }
    return all;
}

}  // namespace tandrel::tools
