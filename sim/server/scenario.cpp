#include "server/scenario.h"

#include <chrono>
#include <cmath>

namespace tandrel::sim {

namespace {

// "[2] <error>": the error of the third form of a list.
std::string at_item(std::size_t i, const std::string& err) {
    std::string out(1, '[');
    out.append(std::to_string(i)).append("] ").append(err);
    return out;
}

std::string need_string(const Json& form, const char* key, std::string& out) {
    if (!form.is_object()) return "the form is not a JSON object";
    auto it = form.find(key);
    if (it == form.end() || !it->is_string() || it->get<std::string>().empty())
        return std::string("'") + key + "' (a non-empty string) is required";
    out = it->get<std::string>();
    return "";
}

std::string optional_bool(const Json& form, const char* key, std::optional<bool>& out) {
    auto it = form.find(key);
    if (it == form.end() || it->is_null()) return "";
    if (!it->is_boolean()) return std::string("'") + key + "' must be a boolean";
    out = it->get<bool>();
    return "";
}

Client* client_of(State& state, const std::string& token) {
    if (Client* c = state.find_client(token)) return c;
    auto it = state.connection_tokens.find(token);
    if (it != state.connection_tokens.end()) return state.find_client(it->second.master_token);
    return nullptr;
}

// Runs f on each element of a list, or on the form itself when it is an object.
template <class F>
std::string each(const Json& forms, F&& f) {
    if (forms.is_array()) {
        for (std::size_t i = 0; i < forms.size(); ++i) {
            std::string err = f(forms[i]);
            if (!err.empty()) return at_item(i, err);
        }
        return "";
    }
    return f(forms);
}

}  // namespace

std::string apply_settings(State& state, const Json& form) {
    if (!form.is_object()) return "settings must be an object";
    for (auto it = form.begin(); it != form.end(); ++it) {
        const std::string& k = it.key();
        if (k == "auto_create_clients" || k == "issue_connection_tokens" || k == "link_new_clients" ||
            k == "compression") {
            if (!it->is_boolean()) return "'" + k + "' must be a boolean";
            bool& target = k == "auto_create_clients"       ? state.settings.auto_create_clients
                           : k == "issue_connection_tokens" ? state.settings.issue_connection_tokens
                           : k == "link_new_clients"        ? state.settings.link_new_clients
                                                            : state.settings.compression;
            target = it->get<bool>();
        } else if (k == "log_limit") {
            if (!it->is_number_integer() || it->get<long long>() < 1) return "'log_limit' must be a positive integer";
            state.settings.log_limit = static_cast<std::size_t>(it->get<long long>());
            state.apply_log_limit();
        } else {
            return "unknown setting '" + k + "'";
        }
    }
    return "";
}

std::string apply_connection_token(State& state, const Json& form, std::string* issued) {
    std::string master, broker_type, account_id;
    if (auto e = need_string(form, "token", master); !e.empty()) return e;
    if (auto e = need_string(form, "broker_type", broker_type); !e.empty()) return e;
    if (auto e = need_string(form, "broker_account_id", account_id); !e.empty()) return e;
    if (!state.find_client(master)) return "no client with the master token '" + master + "'";
    const std::string fixed = string_or(form, "connection_token", "");
    if (!fixed.empty()) {
        auto it = state.connection_tokens.find(fixed);
        if (state.clients.count(fixed) || (it != state.connection_tokens.end() && it->second.master_token != master))
            return "the token '" + fixed + "' is already in use";
    }
    const ConnectionToken& ct = state.issue_connection_token(master, to_upper(broker_type), account_id,
                                                             string_or(form, "account_mode", ""), fixed);
    if (!account_id.empty() && to_lower(account_id) != "unknown")
        state.account_owner[account_key_of(ct.broker_type, account_id)] = master;
    if (issued) *issued = ct.token;
    return "";
}

std::string apply_client(State& state, const Json& form) {
    std::string token;
    if (auto e = need_string(form, "token", token); !e.empty()) return e;
    if (state.connection_tokens.count(token)) return "'" + token + "' is a connection token";
    for (auto it = form.begin(); it != form.end(); ++it) {
        static const char* kKeys[] = {"token", "telegram_chat_id", "linked", "trading_paused",
                                      "session_start_balance", "connection_tokens"};
        bool known = false;
        for (const char* k : kKeys) known = known || it.key() == k;
        if (!known) return "unknown client key '" + it.key() + "'";
    }
    Client& c = state.add_client(token);
    if (auto it = form.find("telegram_chat_id"); it != form.end()) {
        if (it->is_null()) {
            c.telegram_chat_id.reset();
        } else if (it->is_string() || it->is_number_integer()) {
            c.telegram_chat_id = it->is_string() ? it->get<std::string>() : dump(*it);
        } else {
            return "'telegram_chat_id' must be a string, an integer or null";
        }
    }
    std::optional<bool> linked, paused;
    if (auto e = optional_bool(form, "linked", linked); !e.empty()) return e;
    if (auto e = optional_bool(form, "trading_paused", paused); !e.empty()) return e;
    if (linked) {
        if (!*linked) c.telegram_chat_id.reset();
        else if (!c.telegram_chat_id) c.telegram_chat_id = "sim-chat-" + std::to_string(c.id);
    }
    if (paused) c.trading_paused = *paused;
    if (auto it = form.find("session_start_balance"); it != form.end()) {
        if (it->is_null()) c.session_start_balance.reset();
        else if (it->is_number()) c.session_start_balance = it->get<double>();
        else return "'session_start_balance' must be a number or null";
    }
    if (auto it = form.find("connection_tokens"); it != form.end()) {
        if (!it->is_array()) return "'connection_tokens' must be a list";
        for (const Json& ct : *it) {
            Json full = ct;
            if (!full.is_object()) return "a connection token entry must be an object";
            full["token"] = token;
            if (auto e = apply_connection_token(state, full); !e.empty()) return e;
        }
    }
    return "";
}

std::string apply_signals(State& state, const Json& form, WallTime base, bool legacy, Json* seqs) {
    std::string token;
    if (auto e = need_string(form, "token", token); !e.empty()) return e;
    const bool has_one = form.contains("signal");
    const bool has_list = form.contains("signals");
    if (has_one == has_list) return "give either 'signal' (any JSON) or 'signals' (a list)";
    if (has_list && !form["signals"].is_array()) return "'signals' must be a list";
    double after = 0;
    if (auto it = form.find("release_after_seconds"); it != form.end() && !it->is_null()) {
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
            return "'release_after_seconds' must be a number >= 0";
        after = it->get<double>();
    }
    std::optional<bool> legacy_flag;
    if (auto e = optional_bool(form, "legacy", legacy_flag); !e.empty()) return e;
    const bool is_legacy = legacy_flag.value_or(legacy);
    const WallTime release =
        base + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(after));
    const Json list = has_one ? Json::array({form["signal"]}) : form["signals"];
    for (const Json& s : list) {
        const Signal& added = state.add_signal(token, s, release, is_legacy);
        if (seqs) seqs->push_back(added.seq);
    }
    return "";
}

std::string apply_trading_paused(State& state, const Json& form) {
    std::string token;
    if (auto e = need_string(form, "token", token); !e.empty()) return e;
    Client* c = client_of(state, token);
    if (!c) return "unknown token '" + token + "'";
    auto it = form.find("paused");
    if (it == form.end() || !it->is_boolean()) return "'paused' (a boolean) is required";
    c->trading_paused = it->get<bool>();
    return "";
}

std::string apply_recovery_data(State& state, const Json& form) {
    std::string token;
    if (auto e = need_string(form, "token", token); !e.empty()) return e;
    Client* c = client_of(state, token);
    if (!c) return "unknown token '" + token + "'";
    Json o = Json::object();
    for (auto it = form.begin(); it != form.end(); ++it) {
        if (it.key() == "token") continue;
        if (it.key() != "session_start_balance" && it.key() != "active_buy_signals")
            return "unknown recovery key '" + it.key() + "'";
        o[it.key()] = it.value();  // any JSON, also wrong types, for bad-answer tests
    }
    if (o.empty()) c->recovery_override.reset();
    else c->recovery_override = o;
    return "";
}

std::string apply_slave_positions(State& state, const Json& form) {
    std::string token;
    if (auto e = need_string(form, "token", token); !e.empty()) return e;
    Client* c = client_of(state, token);
    if (!c) return "unknown token '" + token + "'";
    auto it = form.find("positions");
    if (it == form.end()) return "'positions' (a list, or null to clear) is required";
    if (it->is_null()) c->slave_positions_override.reset();
    else c->slave_positions_override = *it;  // kept as given, also malformed entries
    return "";
}

std::string apply_position(State& state, const Json& form, WallTime now, long long* trade_id) {
    std::string token, broker, symbol;
    if (auto e = need_string(form, "token", token); !e.empty()) return e;
    if (auto e = need_string(form, "broker", broker); !e.empty()) return e;
    if (auto e = need_string(form, "symbol", symbol); !e.empty()) return e;
    Client* c = client_of(state, token);
    if (!c) return "unknown token '" + token + "'";
    auto q = form.find("quantity");
    if (q == form.end() || !q->is_number() || q->get<double>() == 0.0) return "'quantity' (signed, non-zero) is required";
    Trade t;
    t.master_token = c->master_token;
    t.broker = to_upper(broker);
    t.account_key = string_or(form, "account_key", "");
    t.symbol = symbol;
    t.quantity = q->get<double>();
    t.entry_price = number_or(form, "entry_price", 0.0);
    t.current_price = number_or(form, "current_price", t.entry_price);
    t.unrealized_pnl = number_or(form, "unrealized_pnl", 0.0);
    std::optional<bool> orphan;
    if (auto e = optional_bool(form, "is_orphan", orphan); !e.empty()) return e;
    t.is_orphan = orphan.value_or(false);
    t.origin = "scenario";
    t.opened_at = iso_utc(now);
    const long long id = state.add_trade(std::move(t)).trade_id;
    if (trade_id) *trade_id = id;
    return "";
}

std::string apply_update(State& state, const Json& form) {
    if (!form.is_null() && !form.is_object()) return "the update answer is an object or null";
    state.update_answer = form;
    return "";
}

std::string apply_file(State& state, const Json& form) {
    std::string name;
    if (auto e = need_string(form, "name", name); !e.empty()) return e;
    if (name.find('/') != std::string::npos) return "a file name has no '/'";
    if (has_base64_content(form)) return apply_file_extras(state, name, form);
    if (auto it = form.find("content"); it != form.end()) {
        if (!it->is_string()) return "'content' must be a string";
        state.files[name] = it->get<std::string>();
        return apply_file_extras(state, name, form);
    }
    auto size = form.find("size");
    if (size == form.end() || !size->is_number_integer() || size->get<long long>() < 0 ||
        size->get<long long>() > 64LL * 1024 * 1024)
        return "give 'content' (a string) or 'size' (0 to 64 MiB of generated bytes)";
    std::string bytes(static_cast<std::size_t>(size->get<long long>()), '\0');
    std::uint64_t x = state.seed() * 6364136223846793005ULL + 1442695040888963407ULL;
    for (char& b : bytes) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<char>(x >> 56);
    }
    state.files[name] = std::move(bytes);
    return apply_file_extras(state, name, form);
}

std::string apply_fault(State& state, const Json& form, long long* id) {
    auto parsed = parse_fault(form);
    if (auto* err = std::get_if<std::string>(&parsed)) return *err;
    const Fault& f = state.add_fault(std::get<Fault>(parsed));
    if (id) *id = f.id;
    return "";
}

std::string approve_authorization(State& state, const Json& form) {
    std::string code;
    if (auto e = need_string(form, "authorization_code", code); !e.empty()) return e;
    for (Authorization& a : state.authorizations) {
        if (a.code != code || a.approved) continue;
        a.approved = true;
        state.account_owner[a.account_key] = a.requester_token;
        // The previous owner's tokens for that account stop working.
        for (auto& [token, ct] : state.connection_tokens) {
            if (ct.master_token == a.owner_token && account_key_of(ct.broker_type, ct.broker_account_id) == a.account_key)
                ct.revoked = true;
        }
        return "";
    }
    return "no pending authorization with the code '" + code + "'";
}

std::string apply_scenario(State& state, const Json& scenario, WallTime base, WallTime now) {
    if (!scenario.is_object()) return "a scenario is a JSON object";
    static const char* kKeys[] = {"settings", "clients", "connection_tokens", "signals", "latest_signals",
                                  "trading_paused", "recovery_data", "slave_positions", "positions",
                                  "update", "files", "faults", "description"};
    for (auto it = scenario.begin(); it != scenario.end(); ++it) {
        bool known = false;
        for (const char* k : kKeys) known = known || it.key() == k;
        if (!known) return "unknown scenario key '" + it.key() + "'";
    }
    auto section = [&](const char* key, auto&& f) -> std::string {
        auto it = scenario.find(key);
        if (it == scenario.end()) return "";
        std::string err = f(*it);
        return err.empty() ? "" : std::string(key) + ": " + err;
    };
    std::string err;
    if (!(err = section("settings", [&](const Json& j) { return apply_settings(state, j); })).empty()) return err;
    if (!(err = section("clients", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_client(state, f); }); })).empty()) return err;
    if (!(err = section("connection_tokens", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_connection_token(state, f); }); })).empty()) return err;
    if (!(err = section("signals", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_signals(state, f, base, false); }); })).empty()) return err;
    if (!(err = section("latest_signals", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_signals(state, f, base, true); }); })).empty()) return err;
    if (!(err = section("trading_paused", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_trading_paused(state, f); }); })).empty()) return err;
    if (!(err = section("recovery_data", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_recovery_data(state, f); }); })).empty()) return err;
    if (!(err = section("slave_positions", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_slave_positions(state, f); }); })).empty()) return err;
    if (!(err = section("positions", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_position(state, f, now); }); })).empty()) return err;
    if (!(err = section("update", [&](const Json& j) { return apply_update(state, j); })).empty()) return err;
    if (!(err = section("files", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_file(state, f); }); })).empty()) return err;
    if (!(err = section("faults", [&](const Json& j) { return each(j, [&](const Json& f) { return apply_fault(state, f); }); })).empty()) return err;
    return "";
}

}  // namespace tandrel::sim
