#include "journal/file_journal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "journal/order_ref.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

namespace tandrel::journal {

namespace fs = std::filesystem;

namespace {

auto log() { return platform::get_logger("journal"); }

constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kPrivateFolder = fs::perms::owner_all;

long long epoch_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now_utc().time_since_epoch()).count();
}

}  // namespace

std::string FileJournal::open(const fs::path& path) {
    std::lock_guard lock(mutex_);
    path_ = path;
    file_.close();
    index_ = JournalIndex{};
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return fmt::format("cannot create {}: {}", folder.string(), ec.message());
        platform::sync_directory(folder.parent_path());
    }
    if (!fs::is_directory(folder, ec)) return fmt::format("{} is not a folder", folder.string());
    fs::permissions(folder, kPrivateFolder, fs::perm_options::replace, ec);
    remove_leftover_temp_files();
    const JournalText text = read_existing_file();
    for (const ReadRecord& r : text.records) index_.apply(r.record);
    compact(text);
    std::string error = file_.open(path_, 0600);
    if (!error.empty()) log()->error("[JOURNAL] No se puede abrir el diario de ordenes: {}", error);
    return error;
}

void FileJournal::remove_leftover_temp_files() const {
    // A compaction cut short leaves its temporary file; the journal itself was never touched.
    const std::string prefix = path_.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        std::error_code removed;
        fs::remove(entry.path(), removed);
        log()->warn("[JOURNAL] Archivo temporal de una compactacion interrumpida eliminado: {}", name);
    }
}

void FileJournal::keep_aside(std::string_view suffix, bool move) const {
    // <file>.<suffix>-<epoch>, or with -2, -3, ... when one of that second is already there.
    const std::string stem = path_.string() + fmt::format(".{}-{}", suffix, epoch_seconds());
    fs::path kept = stem;
    std::error_code ec;
    for (int n = 2; fs::exists(kept, ec) && n < 1000; ++n) kept = stem + fmt::format("-{}", n);
    if (move) fs::rename(path_, kept, ec);
    else fs::copy_file(path_, kept, ec);
    if (ec) {
        log()->error("[JOURNAL] No se pudo guardar {} como {}: {}", path_.filename().string(),
                     kept.filename().string(), ec.message());
        return;
    }
    fs::permissions(kept, kPrivateFile, fs::perm_options::replace, ec);
    platform::sync_directory(path_.parent_path());
    log()->error("[JOURNAL] Diario de ordenes {} guardado como {}",
                 move ? "ilegible" : "con registros danados", kept.filename().string());
}

JournalText FileJournal::read_existing_file() const {
    std::error_code ec;
    if (!fs::exists(path_, ec)) return {};
    std::string content;
    bool read_ok = false;
    if (fs::is_regular_file(path_, ec)) {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream buffer;
        buffer << in.rdbuf();
        read_ok = !in.bad() && in.is_open();
        content = std::move(buffer).str();
    }
    JournalText text = read_ok ? read_journal_text(content) : JournalText{};
    if (!read_ok || text.unreadable()) {
        keep_aside("unreadable", true);
        log()->error("[JOURNAL] El diario de ordenes no se puede leer; se empieza uno nuevo");
        return {};
    }
    if (text.torn_tail) log()->warn("[JOURNAL] Ultimo registro incompleto (escritura interrumpida) ignorado");
    for (const std::size_t line : text.damaged_lines) {
        log()->error("[JOURNAL] Registro danado en la linea {} ignorado", line);
    }
    return text;
}

void FileJournal::compact(const JournalText& text) {
    const platform::WallTime cutoff = platform::clock().now_utc() - std::chrono::days(kJournalRetentionDays);
    std::string kept;
    std::vector<const ReadRecord*> kept_records;
    for (const ReadRecord& r : text.records) {
        const InstructionState* state = index_.find(order_ref_of(r.record));
        if (state && JournalIndex::worth_keeping(*state, cutoff)) {
            kept.append(r.line).push_back('\n');
            kept_records.push_back(&r);
        }
    }
    const std::size_t dropped = text.records.size() - kept_records.size();
    if (dropped == 0 && !text.torn_tail && text.damaged_lines.empty()) return;
    if (!text.damaged_lines.empty()) keep_aside("damaged", false);
    const std::string error = platform::write_private_file_atomically(path_, kept);
    if (!error.empty()) {
        log()->warn("[JOURNAL] Compactacion no realizada, se conserva el diario entero: {}", error);
        return;
    }
    platform::sync_directory(path_.parent_path());
    index_ = JournalIndex{};
    for (const ReadRecord* r : kept_records) index_.apply(r->record);
    log()->info("[JOURNAL] Diario compactado: {} registros conservados, {} descartados", kept_records.size(), dropped);
}

std::string FileJournal::append_locked(const JournalRecord& record) {
    std::string error = file_.append(encode_line(record));
    if (!error.empty()) {
        log()->error("[JOURNAL] No se pudo escribir en el diario de ordenes: {}", error);
        return error;
    }
    index_.apply(record);
    return {};
}

std::string FileJournal::record_instruction(const NewInstruction& in) {
    const auto ref = parse_order_ref(in.order_ref);
    if (!ref || ref->signal_id != in.signal_id) return fmt::format("invalid order reference '{}'", in.order_ref);
    if (!std::isfinite(in.quantity)) return fmt::format("invalid quantity for {}", in.order_ref);
    std::lock_guard lock(mutex_);
    if (index_.has_order_ref(in.order_ref)) return fmt::format("order reference {} already journalled", in.order_ref);
    return append_locked(InstructionRecord{in.signal_id, in.broker, in.action, in.symbol, in.quantity, in.order_ref,
                                           platform::clock().now_utc(), in.signal_action});
}

std::string FileJournal::record_outcome(const NewOutcome& out) {
    std::lock_guard lock(mutex_);
    const InstructionState* it = index_.find(out.order_ref);
    if (!it) return fmt::format("order reference '{}' not journalled", out.order_ref);
    const bool part = !out.broker.empty() && out.broker != it->broker;
    const OutcomeRecord* earlier = part ? it->part_of(out.broker) : (it->is_executed() ? &*it->outcome : nullptr);
    if (earlier && earlier->kind == OutcomeKind::executed && out.kind != OutcomeKind::executed) {
        log()->warn("[JOURNAL] Orden {} ya ejecutada: el resultado posterior '{}' queda anotado sin cambiarla",
                    out.order_ref, to_text(out.kind));
    }
    const double filled = std::isfinite(out.filled_quantity) ? out.filled_quantity : 0.0;
    const std::optional<double> price =
        out.fill_price && std::isfinite(*out.fill_price) ? out.fill_price : std::nullopt;
    return append_locked(OutcomeRecord{it->signal_id, part ? out.broker : it->broker, out.order_ref, out.kind, filled,
                                       price, out.failure_kind, out.message, platform::clock().now_utc(), part});
}

std::string FileJournal::record_reported(std::string_view order_ref) {
    std::lock_guard lock(mutex_);
    const InstructionState* it = index_.find(order_ref);
    if (!it) return fmt::format("order reference '{}' not journalled", order_ref);
    return append_locked(ReportedRecord{it->signal_id, it->broker, std::string(order_ref), platform::clock().now_utc()});
}

std::vector<InstructionState> FileJournal::open_instructions() const {
    std::lock_guard lock(mutex_);
    return index_.open_instructions();
}

bool FileJournal::was_executed(long long signal_id, std::string_view broker) const {
    std::lock_guard lock(mutex_);
    return index_.was_executed(signal_id, broker);
}

std::vector<InstructionState> FileJournal::instructions_of(long long signal_id) const {
    std::lock_guard lock(mutex_);
    return index_.instructions_of(signal_id);
}

std::vector<InstructionState> FileJournal::executed_unreported() const {
    std::lock_guard lock(mutex_);
    return index_.executed_unreported();
}

long long FileJournal::next_attempt(long long signal_id) const {
    std::lock_guard lock(mutex_);
    return index_.next_attempt(signal_id);
}

bool FileJournal::holds_orders() const {
    std::lock_guard lock(mutex_);
    return !index_.states().empty();
}

}  // namespace tandrel::journal
