/*
 * Finds the name under which the broker lists a ticker and remembers the results: names in both
 * directions, tickers found missing, the detected suffix and the filling mode of each symbol. find
 * goes from cheap guesses to a scan of the whole catalogue, and the suffix set by
 * discover_suffix_once is one of those guesses, so discovery is of most use before the first
 * lookups. mutex_ guards the in-memory state and is released before calls to the terminal or to
 * caches_; two threads may thus look up the same ticker at the same time.
 */
#include "brokers/mt5/symbol_resolver.h"

#include "brokers/mt5/suffix_discovery.h"
#include "brokers/mt5/symbol_tables.h"
#include "brokers/mt5/volume_rules.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

nlohmann::ordered_json SymbolDetails::to_json() const {
    return {{"symbol", symbol},         {"mt5_symbol", mt5_symbol},   {"description", description},
            {"bid", bid},               {"ask", ask},                 {"spread", spread},
            {"volume_min", volume_min}, {"volume_max", volume_max},   {"volume_step", volume_step},
            {"trade_mode", trade_mode}, {"digits", digits}};
}

SymbolResolver::SymbolResolver(Mt5Connection& connection, const BrokerCaches& caches)
    : log_(platform::get_logger("mt5")), connection_(connection), caches_(caches) {}

// Pure name translation for the current broker; it does not check that the terminal has the
// result.
std::string SymbolResolver::translate(const std::string& ticker) const {
    const std::string broker = connection_.broker_name();
    const std::string symbol = translate_symbol(broker, ticker);
    if (symbol != platform::upper(ticker)) log_->debug("[MT5] Símbolo traducido: {} -> {}", platform::upper(ticker), symbol);
    return symbol;
}

// Goes from sure knowledge to guesses: the broker's table, names learned by find, the detected
// suffix, the generic suffixes, then a leading '#'. With suffix ".US", "abc.us" gives "ABC". A
// name that fits nothing comes back unchanged, in its own case.
std::string SymbolResolver::reverse(const std::string& mt5_symbol) const {
    const std::string broker = connection_.broker_name();
    if (auto ticker = reverse_symbol(broker, mt5_symbol)) return *ticker;
    std::optional<std::string> suffix;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = found_reverse_.find(mt5_symbol); it != found_reverse_.end()) return it->second;
        suffix = suffix_;
    }
    const std::string upper = platform::upper(mt5_symbol);
    auto strip_suffix = [&](const std::string& s) -> std::optional<std::string> {
        // An empty suffix fits any name and would end the search before the '#' step, so it is
        // refused. A name no longer than the suffix is refused too, or nothing would remain of it.
        if (s.empty() || upper.size() <= s.size() || !upper.ends_with(s)) return std::nullopt;
        return upper.substr(0, upper.size() - s.size());
    };
    if (suffix) {
        if (auto plain = strip_suffix(*suffix)) return *plain;
    }
    for (const std::string& s : broker_suffixes(broker)) {
        if (auto plain = strip_suffix(s)) return *plain;
    }
    if (upper.size() > 1 && upper.front() == '#') return upper.substr(1);
    return mt5_symbol;
}

// False also covers a lost connection and a failed call, so on its own it does not prove that a
// symbol is missing; find relies on the catalogue for that.
bool SymbolResolver::exists(const std::string& mt5_symbol) {
    if (!connection_.is_connected()) return false;
    return connection_.terminal().symbol_info(mt5_symbol).ok();
}

// Both maps change under one lock and so stay in step. The ticker must be in upper case, as find
// looks it up that way. If two tickers lead to one name, the reverse map keeps the later one.
std::optional<std::string> SymbolResolver::cache_found(const std::string& ticker, const std::string& mt5_symbol,
                                                       const char* how) {
    {
        std::lock_guard lock(mutex_);
        found_[ticker] = mt5_symbol;
        found_reverse_[mt5_symbol] = ticker;
    }
    log_->info("[MT5]  {} -> {} ({})", ticker, mt5_symbol, how);
    return mt5_symbol;
}

// A cached answer, found or missing, is returned without asking the terminal. Otherwise the order
// is: translated name, ticker with the detected suffix, ticker with each generic suffix, then a
// substring search of the catalogue.
std::optional<std::string> SymbolResolver::find(const std::string& ticker_in) {
    const std::string ticker = platform::upper(ticker_in);
    std::optional<std::string> suffix;
    {
        std::lock_guard lock(mutex_);
        if (unavailable_.contains(ticker)) {
            log_->debug("[MT5] {}: En caché como no disponible", ticker);
            return std::nullopt;
        }
        if (const auto it = found_.find(ticker); it != found_.end()) return it->second;
        // Copied under the lock, because the guesses below run without it.
        suffix = suffix_;
    }
    const std::string translated = translate(ticker);
    if (exists(translated)) return cache_found(ticker, translated, "encontrado");
    if (suffix && !suffix->empty() && exists(ticker + *suffix)) {
        return cache_found(ticker, ticker + *suffix, "sufijo auto-detectado");
    }
    const std::string broker = connection_.broker_name();
    for (const std::string& s : broker_suffixes(broker)) {
        if (exists(ticker + s)) return cache_found(ticker, ticker + s, "encontrado con sufijo");
    }
    if (connection_.connected_flag()) {
        const auto all = connection_.terminal().symbols_get();
        if (all.ok()) {
            for (const terminal::SymbolInfo& s : *all.value) {
                // The first name in catalogue order that contains the ticker wins, so "ABC" is
                // found in "#ABC.US". The comparison ignores case, but the terminal's own spelling
                // is what gets cached.
                if (platform::upper(s.name).find(ticker) != std::string::npos) {
                    return cache_found(ticker, s.name, "encontrado por búsqueda");
                }
            }
        } else {
            // The catalogue could not be read: the ticker is not known missing.
            log_->warn("[MT5] {}: no se pudo leer el catálogo ({})", ticker, all.last_error.message);
            return std::nullopt;
        }
    } else {
        return std::nullopt;  // not attached: nothing can be concluded
    }
    {
        std::lock_guard lock(mutex_);
        // Reached only after the catalogue was read and held no match. The failed read and the
        // lost connection return earlier without marking, since otherwise a short outage would
        // make a listed ticker look missing from then on.
        unavailable_.insert(ticker);
    }
    log_->warn("[MT5]  {}: No disponible en {}", ticker, broker);
    return std::nullopt;
}

// For callers that need a name in any case: when the lookup fails they get the translated one, and
// learn from their next terminal call whether it exists.
std::string SymbolResolver::order_symbol(const std::string& ticker) {
    if (auto found = find(ticker)) return *found;
    return translate(ticker);
}

// The text is the reason on false and the mapping "ticker -> symbol" on true. The check can change
// the terminal, as a hidden symbol is added to Market Watch on the way.
std::pair<bool, std::string> SymbolResolver::is_available(const std::string& ticker_in) {
    const std::string ticker = platform::upper(ticker_in);
    try {
        const auto symbol = find(ticker);
        if (!symbol) return {false, "Símbolo " + ticker + " no disponible en " + connection_.broker_name()};
        const auto info = connection_.terminal().symbol_info(*symbol);
        if (!info.ok()) return {false, "No se pudo obtener info de " + *symbol};
        if (!info.value->visible) {
            const auto selected = connection_.terminal().symbol_select(*symbol, true);
            if (!selected.ok() || !*selected.value) return {false, *symbol + " no se pudo añadir a Market Watch"};
        }
        // Mode 0 means trading is disabled for the symbol. Other modes, close-only among them,
        // pass this test.
        if (info.value->trade_mode == 0) return {false, *symbol + " no está habilitado para trading"};
        return {true, ticker + " -> " + *symbol};
    } catch (const std::exception& e) {
        return {false, "Error verificando " + ticker + ": " + e.what()};
    }
}

// symbol holds the caller's ticker in upper case and mt5_symbol the name the terminal reports, so
// the two can differ. Failures give no value and are not logged here.
std::optional<SymbolDetails> SymbolResolver::symbol_info(const std::string& ticker) {
    try {
        if (!connection_.is_connected()) return std::nullopt;
        const std::string symbol = order_symbol(ticker);
        const auto info = connection_.terminal().symbol_info(symbol);
        if (!info.ok()) return std::nullopt;
        const terminal::SymbolInfo& s = *info.value;
        SymbolDetails d;
        d.symbol = platform::upper(ticker);
        d.mt5_symbol = s.name;
        d.description = s.description;
        d.bid = s.bid;
        d.ask = s.ask;
        d.spread = s.spread;
        d.volume_min = s.volume_min;
        d.volume_max = s.volume_max;
        d.volume_step = s.volume_step;
        d.trade_mode = s.trade_mode;
        d.digits = s.digits;
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty list may mean no match, no connection or a failed call; the caller cannot tell them
// apart.
std::vector<std::string> SymbolResolver::list(const std::optional<std::string>& filter) {
    std::vector<std::string> names;
    try {
        if (!connection_.is_connected()) return names;
        const auto all = connection_.terminal().symbols_get(filter.value_or(""));
        if (!all.ok()) return names;
        for (const terminal::SymbolInfo& s : *all.value) names.push_back(s.name);
    } catch (const std::exception&) {
    }
    return names;
}

std::optional<std::string> SymbolResolver::detected_suffix() const {
    std::lock_guard lock(mutex_);
    return suffix_;
}

void SymbolResolver::discover_suffix_once() {
    {
        std::lock_guard lock(mutex_);
        if (discovery_done_) return;
        // Set before the work starts, so a second caller returns at once, perhaps before suffix_
        // is filled, and a failed attempt is not repeated while the flag stands.
        discovery_done_ = true;
    }
    const std::string server = server_key(connection_.server());
    if (const auto cached = caches_.suffix(server)) {
        {
            std::lock_guard lock(mutex_);
            // A cached empty suffix records that the broker uses plain names. It is kept in memory
            // as no value, the same as when nothing was detected, so suffix_ does not hold an
            // empty string.
            suffix_ = cached->suffix.empty() ? std::nullopt : std::optional<std::string>(cached->suffix);
        }
        log_->info("[MT5] Sufijo de símbolos (caché) para {}: '{}' ({}/{} anclas, detectado {})", server, cached->suffix,
                   cached->votes, cached->anchors_total,
                   cached->detected_at.empty() ? "fecha desconocida" : cached->detected_at);
        return;
    }
    discover_live(server);
}

// Only a suffix with enough votes is stored. A failed read, an empty catalogue, no anchor or too
// few votes leave both suffix_ and caches_ as they were, and find goes on with its other guesses.
void SymbolResolver::discover_live(const std::string& server) {
    const auto all = connection_.terminal().symbols_get();
    if (!all.ok()) {
        log_->warn("[MT5] No se pudo listar símbolos para detectar sufijo: {} ({})", all.last_error.message,
                   all.last_error.code);
        return;
    }
    if (all.value->empty()) {
        log_->warn("[MT5] El catálogo de {} está vacío: no se detecta sufijo", server);
        return;
    }
    std::vector<std::string> names;
    names.reserve(all.value->size());
    for (const terminal::SymbolInfo& s : *all.value) names.push_back(s.name);
    const SuffixVote vote = vote_suffix(names);
    const std::size_t anchors = suffix_anchors().size();
    if (!vote.suffix) {
        log_->info(
            "[MT5] Ninguna de las {} anclas se encontró en el catálogo de {} ({} símbolos totales). Se sigue con sufijos "
            "genéricos / búsqueda por substring.",
            anchors, server, names.size());
        return;
    }
    // The minimum keeps a chance match of a few names from being saved for the whole server and
    // reused by later lookups.
    if (vote.votes < kSuffixMinimumVotes) {
        log_->info(
            "[MT5] Solo {} ancla(s) coinciden en el mismo sufijo ('{}') - por debajo del mínimo ({}). No se cachea; se "
            "sigue con el fallback genérico existente.",
            vote.votes, *vote.suffix, kSuffixMinimumVotes);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        suffix_ = vote.suffix->empty() ? std::nullopt : vote.suffix;
    }
    SuffixEntry entry;
    // Unlike suffix_, the entry keeps an empty winner, so the next discovery for this server finds
    // an answer and need not read the catalogue.
    entry.suffix = *vote.suffix;
    entry.votes = vote.votes;
    entry.anchors_found = vote.anchors_found;
    entry.anchors_total = static_cast<long long>(anchors);
    entry.broker_name_guess = connection_.broker_name();
    entry.detected_at = model::iso8601_utc(connection_.clock().now_utc());
    caches_.save_suffix(server, entry);
    log_->info("[MT5] 🔎 Sufijo detectado para {}: '{}' ({}/{} anclas coinciden, de {} probadas) -> ej. {}{}", server,
               *vote.suffix, vote.votes, vote.anchors_found, anchors, suffix_anchors().front(), *vote.suffix);
}

// Looks in memory, then in caches_, then derives the mode from the symbol's flags; each result is
// copied into the faster places before it. Once cached, the flags are not read again, so a mode
// that proves wrong is replaced through remember_filling_mode.
int SymbolResolver::filling_mode(const terminal::SymbolInfo& symbol) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = filling_.find(symbol.name); it != filling_.end()) return it->second;
    }
    const std::string server = connection_.server();
    if (const auto cached = caches_.filling_mode(server, symbol.name)) {
        log_->debug("[MT5] Filling mode cargado de cache para {}: {}", symbol.name, *cached);
        std::lock_guard lock(mutex_);
        filling_[symbol.name] = *cached;
        return *cached;
    }
    log_->info("[MT5] Detectando filling mode para {} (mask: {})", symbol.name, symbol.filling_mode);
    const int mode = filling_from_flags(symbol.filling_mode);
    if (mode == kFillingFok) log_->info("[MT5] {}: FOK está permitido por el broker", symbol.name);
    else if (mode == kFillingIoc) log_->info("[MT5] {}: IOC está permitido por el broker", symbol.name);
    else log_->info("[MT5] {}: Usando RETURN como fallback", symbol.name);
    caches_.save_filling_mode(server, symbol.name, mode);
    // Taken only now, so that the save above does not run under the lock.
    std::lock_guard lock(mutex_);
    filling_[symbol.name] = mode;
    return mode;
}

// Overwrites the mode in memory and in caches_, so the next filling_mode call for this symbol
// returns it. The name must be the terminal's own spelling, since filling_mode looks it up by
// symbol.name.
void SymbolResolver::remember_filling_mode(const std::string& mt5_symbol, int mode) {
    {
        std::lock_guard lock(mutex_);
        filling_[mt5_symbol] = mode;
    }
    caches_.save_filling_mode(connection_.server(), mt5_symbol, mode);
}

}  // namespace tandrel::brokers::mt5
