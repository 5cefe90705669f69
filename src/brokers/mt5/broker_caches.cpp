/*
 * Reads and writes two per-server tables in the configuration file, filling modes by symbol and
 * the share-name suffix. Nothing is kept in memory: each read opens the file again, so a value
 * saved through one object is seen by the next read. A read takes one server's object out of its
 * table; a save loads the whole table, changes that server's part and hands the table back to the
 * config writer under save_mutex_. A failed save is logged and not reported to the caller.
 */
#include "brokers/mt5/broker_caches.h"

#include "brokers/mt5/volume_rules.h"
#include "model/config_file.h"
#include "platform/json_read.h"
#include "platform/log.h"

namespace tandrel::brokers::mt5 {

namespace jr = platform::json_read;

namespace {

// The object at file[top][server], or none (no file, no entry, unreadable file).
std::optional<nlohmann::ordered_json> entry_of(const std::filesystem::path& file, const char* top,
                                               const std::string& server) {
    // With an error code, exists() reports a failed check as false instead of throwing, so a path
    // that can't be examined reads like a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    const nlohmann::ordered_json config = model::read_config_file(file);
    const auto t = config.find(top);
    // The end test must come first, since a missing key leaves no value to ask for its type. A
    // table of the wrong type counts as absent.
    if (t == config.end() || !t->is_object()) return std::nullopt;
    const auto s = t->find(server_key(server));
    if (s == t->end() || !s->is_object()) return std::nullopt;
    // Returned as a copy, because config is local and ends with this function.
    return *s;
}

// The whole top-level entry as it is on disk (an object), to change one server's part of it.
nlohmann::ordered_json top_entry(const std::filesystem::path& file, const char* top) {
    // Unlike entry_of, an absent file or table gives an empty object here, so the first save for a
    // table can start from it.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return nlohmann::ordered_json::object();
    const nlohmann::ordered_json config = model::read_config_file(file);
    const auto t = config.find(top);
    return t != config.end() && t->is_object() ? *t : nlohmann::ordered_json::object();
}

}  // namespace

// Reads and saves both go through this key, so they meet at the same entry. Servers without a name
// therefore share the one entry "unknown".
std::string server_key(const std::string& server) { return server.empty() ? "unknown" : server; }

BrokerCaches::BrokerCaches(std::filesystem::path config_file)
    : file_(std::move(config_file)), log_(platform::get_logger("mt5")) {}

std::optional<int> BrokerCaches::filling_mode(const std::string& server, const std::string& symbol) const {
    try {
        const auto entry = entry_of(file_, "mt5_filling_modes", server);
        if (!entry) return std::nullopt;
        const auto it = entry->find(symbol);
        // A value that isn't an integer counts as no entry. This also covers the text stored
        // beside each mode: asking for the symbol "EURUSD_name" finds a string and gives no value.
        if (it == entry->end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int>();
    } catch (const std::exception& e) {
        log_->debug("[MT5] Error cargando cache de filling modes: {}", e.what());
        return std::nullopt;
    }
}

void BrokerCaches::save_filling_mode(const std::string& server, const std::string& symbol, int mode) const {
    // The lock covers the read as well as the write. Without it, two saves on this object could
    // start from the same table, and the later write would drop the earlier one's change.
    std::lock_guard lock(save_mutex_);
    try {
        nlohmann::ordered_json top = top_entry(file_, "mt5_filling_modes");
        // For a new server, operator[] inserts a null and the next line makes it an object. That
        // line also replaces a value of another type, on which indexing by symbol would throw.
        // Modes already stored for other symbols stay.
        nlohmann::ordered_json& entry = top[server_key(server)];
        if (!entry.is_object()) entry = nlohmann::ordered_json::object();
        entry[symbol] = mode;
        // Saving EURUSD writes two keys: "EURUSD" with the number, which filling_mode reads, and
        // "EURUSD_name" with its readable name, which it doesn't use.
        entry[symbol + "_name"] = filling_name(mode);
        const std::string error = model::write_config_file_entries(file_, {{"mt5_filling_modes", top}});
        if (!error.empty()) {
            log_->error("[MT5] Error guardando filling mode: {}", error);
            return;
        }
        log_->info("[MT5] Filling mode guardado: {} = {}", symbol, filling_name(mode));
    } catch (const std::exception& e) {
        log_->error("[MT5] Error guardando filling mode: {}", e.what());
    }
}

std::optional<SuffixEntry> BrokerCaches::suffix(const std::string& server) const {
    try {
        const auto entry = entry_of(file_, "mt5_symbol_suffix", server);
        if (!entry) return std::nullopt;
        // ordered_json and json are different types, so the entry passes through its text form to
        // become the plain json given to the read helpers.
        const nlohmann::json plain = nlohmann::json::parse(entry->dump());
        SuffixEntry out;
        out.suffix = jr::get_string(plain, "suffix");
        out.votes = jr::get_int(plain, "votes");
        out.anchors_found = jr::get_int(plain, "anchors_found");
        out.anchors_total = jr::get_int(plain, "anchors_total");
        out.broker_name_guess = jr::get_string(plain, "broker_name_guess");
        out.detected_at = jr::get_string(plain, "detected_at");
        return out;
    } catch (const std::exception& e) {
        log_->debug("[MT5] Error cargando caché de sufijo de símbolos: {}", e.what());
        return std::nullopt;
    }
}

void BrokerCaches::save_suffix(const std::string& server, const SuffixEntry& entry) const {
    std::lock_guard lock(save_mutex_);
    try {
        nlohmann::ordered_json top = top_entry(file_, "mt5_symbol_suffix");
        // The server's entry is replaced as a whole, not merged as in save_filling_mode, so no
        // field of an earlier detection survives beside the new ones.
        top[server_key(server)] = nlohmann::ordered_json{{"suffix", entry.suffix},
                                                         {"votes", entry.votes},
                                                         {"anchors_found", entry.anchors_found},
                                                         {"anchors_total", entry.anchors_total},
                                                         {"broker_name_guess", entry.broker_name_guess},
                                                         {"detected_at", entry.detected_at}};
        const std::string error = model::write_config_file_entries(file_, {{"mt5_symbol_suffix", top}});
        if (!error.empty()) {
            log_->error("[MT5] Error guardando sufijo de símbolos: {}", error);
            return;
        }
        log_->info("[MT5] Sufijo de símbolos guardado para {}: '{}' ({}/{} anclas)", server_key(server), entry.suffix,
                   entry.votes, entry.anchors_total);
    } catch (const std::exception& e) {
        log_->error("[MT5] Error guardando sufijo de símbolos: {}", e.what());
    }
}

}  // namespace tandrel::brokers::mt5
