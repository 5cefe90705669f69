#include "server/state.h"

#include <cstdio>

namespace tandrel::sim {

std::optional<long long> Signal::id() const {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("id");
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

Json Trade::to_json() const {
    Json j = Json::object();
    j["trade_id"] = trade_id;
    j["broker"] = broker;
    j["account_key"] = account_key.empty() ? Json(nullptr) : Json(account_key);
    j["symbol"] = symbol;
    j["direction"] = direction();
    j["quantity"] = quantity;
    j["entry_price"] = entry_price;
    j["current_price"] = current_price;
    j["unrealized_pnl"] = unrealized_pnl;
    j["is_orphan"] = is_orphan;
    j["origin"] = origin;
    j["opened_at"] = opened_at;
    j["open"] = open;
    j["closed_at"] = closed_at.empty() ? Json(nullptr) : Json(closed_at);
    j["close_reason"] = close_reason.empty() ? Json(nullptr) : Json(close_reason);
    j["close_price"] = open ? Json(nullptr) : Json(close_price);
    j["realized_pnl"] = realized_pnl;
    j["transfer_signal_id"] = transfer_signal_id ? Json(*transfer_signal_id) : Json(nullptr);
    return j;
}

State::State(std::uint64_t seed) : seed_(seed), rng_(seed) {}

Client* State::find_client(const std::string& master_token) {
    auto it = clients.find(master_token);
    return it == clients.end() ? nullptr : &it->second;
}

Client& State::add_client(const std::string& master_token, bool* created) {
    auto [it, inserted] = clients.try_emplace(master_token);
    if (inserted) {
        it->second.id = next_client_id_++;
        it->second.master_token = master_token;
    }
    if (created) *created = inserted;
    return it->second;
}

std::optional<TokenRef> State::resolve(const std::string& token) {
    if (token.empty()) return std::nullopt;
    if (Client* c = find_client(token)) return TokenRef{c, nullptr, token};
    auto it = connection_tokens.find(token);
    if (it == connection_tokens.end() || it->second.revoked) return std::nullopt;
    Client* owner = find_client(it->second.master_token);
    if (!owner) return std::nullopt;
    return TokenRef{owner, &it->second, token};
}

std::vector<std::string> State::tokens_of(const std::string& master_token) const {
    std::vector<std::string> out{master_token};
    for (const auto& [token, ct] : connection_tokens) {
        if (ct.master_token == master_token && !ct.revoked) out.push_back(token);
    }
    return out;
}

ConnectionToken& State::issue_connection_token(const std::string& master, const std::string& broker_type,
                                               const std::string& account_id, const std::string& account_mode,
                                               const std::string& fixed_token) {
    for (auto& [token, ct] : connection_tokens) {
        if (!ct.revoked && ct.master_token == master && ct.broker_type == broker_type &&
            ct.broker_account_id == account_id && (fixed_token.empty() || fixed_token == token)) {
            if (!account_mode.empty()) ct.account_mode = account_mode;
            return ct;
        }
    }
    std::string token = fixed_token;
    while (token.empty() || connection_tokens.count(token) || clients.count(token)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "ct_%016llx%08llx", static_cast<unsigned long long>(rng_()),
                      static_cast<unsigned long long>(rng_() & 0xffffffffULL));
        token = buf;
    }
    ConnectionToken& ct = connection_tokens[token];
    ct = ConnectionToken{token, master, broker_type, account_id, account_mode, false};
    return ct;
}

std::string State::new_authorization_code() {
    for (;;) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06llu", static_cast<unsigned long long>(rng_() % 1000000ULL));
        bool used = false;
        for (const auto& a : authorizations) used = used || a.code == buf;
        if (!used) return buf;
    }
}

Signal& State::add_signal(const std::string& target, Json body, WallTime release_at, bool legacy) {
    Signal s;
    s.seq = next_signal_seq_++;
    s.target = target;
    s.body = std::move(body);
    s.release_at = release_at;
    s.legacy = legacy;
    signals.push_back(std::move(s));
    return signals.back();
}

std::vector<const Signal*> State::offered(const TokenRef& who, WallTime now, bool legacy) const {
    std::vector<const Signal*> out;
    const std::set<long long>* marked = nullptr;
    if (auto it = marks.find(who.token); it != marks.end()) marked = &it->second;
    for (const Signal& s : signals) {
        if (s.legacy != legacy || s.release_at > now) continue;
        if (s.target != who.token && s.target != who.client->master_token) continue;
        if (auto id = s.id(); id && marked && marked->count(*id)) continue;
        out.push_back(&s);
    }
    return out;
}

Trade& State::add_trade(Trade t) {
    t.trade_id = next_trade_id_++;
    trades.push_back(std::move(t));
    return trades.back();
}

Trade* State::find_trade(long long trade_id) {
    for (Trade& t : trades) {
        if (t.trade_id == trade_id) return &t;
    }
    return nullptr;
}

Fault& State::add_fault(Fault f) {
    f.id = next_fault_id_++;
    faults.push_back(std::move(f));
    return faults.back();
}

EventLog& State::log_of(const std::string& kind) {
    auto [it, inserted] = records.try_emplace(kind, settings.log_limit);
    return it->second;
}

long long State::record(const std::string& kind, Json entry) { return log_of(kind).append(std::move(entry)); }

void State::apply_log_limit() {
    for (EventLog* log : {&requests, &violations, &notices, &telegram}) log->set_limit(settings.log_limit);
    for (auto& [kind, log] : records) log.set_limit(settings.log_limit);
}

std::string account_key_of(const std::string& broker_type, const std::string& account_id) {
    return broker_type + ":" + account_id;
}

}  // namespace tandrel::sim
