/*
 * Makes and keeps the session with the terminal. connect, the login wait and the automatic
 * reconnection all go through attach, which initialises the terminal, reads the account and
 * publishes what it learnt; is_connected alone has a shorter path that re-initialises without a
 * full attach. Identity and account live under mutex_, while the connected flag and the mode are
 * atomics that can be read without it. Failures are reported as false plus a log line, so callers
 * test the answer.
 */
#include "brokers/mt5/mt5_connection.h"

#include <iostream>

#include <fmt/format.h>

#include "brokers/mt5/symbol_tables.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

namespace {

std::string start_terminal_program(const std::filesystem::path& path) {
    const platform::SpawnResult started = platform::start_process(path);
    return started.ok() ? std::string() : started.error;
}

void print_line(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

Mt5Connection::Mt5Connection(Mt5Config config, ConnectionEnvironment env)
    : log_(platform::get_logger("mt5")),
      config_(std::move(config)),
      clock_(env.clock ? env.clock : &platform::clock()),
      paths_(env.terminal_paths.empty() ? default_terminal_paths() : env.terminal_paths),
      opener_(env.open_terminal ? env.open_terminal : start_terminal_program),
      console_(env.console ? env.console : print_line),
      stop_(env.stop),
      terminal_(std::make_unique<terminal::TerminalClient>(env.terminal)) {
    // Read from config_, because the parameter was moved from above. A configured path is taken
    // without checking that the file exists; open_terminal checks it before use.
    path_ = config_.path;
    if (path_.empty()) {
        if (const auto found = first_existing(paths_)) {
            path_ = found->string();
            log_->info("[MT5] Encontrado en: {}", path_);
        }
    }
    // Provisional identity, so that the getters have something to answer before the first attach,
    // which overwrites all three with what the terminal reports.
    login_ = config_.login;
    server_ = config_.server;
    broker_name_ = config_.broker_name.empty() ? detect_broker(config_.server) : config_.broker_name;
}

std::optional<long long> Mt5Connection::login() const {
    std::lock_guard lock(mutex_);
    return login_;
}
std::string Mt5Connection::server() const {
    std::lock_guard lock(mutex_);
    return server_;
}
std::string Mt5Connection::broker_name() const {
    std::lock_guard lock(mutex_);
    return broker_name_;
}
std::optional<terminal::AccountInfo> Mt5Connection::last_account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

terminal::InitializeArgs Mt5Connection::initialize_args() const {
    terminal::InitializeArgs args;
    {
        std::lock_guard lock(mutex_);
        args.path = path_;
    }
    // from_json already demands at least 1; for an Mt5Config filled in by other means, zero or
    // less leaves the default of InitializeArgs in force.
    if (config_.timeout > 0) args.timeout = config_.timeout;
    return args;
}

bool Mt5Connection::sleep(std::chrono::milliseconds d) { return clock_->sleep_for(d, stop_); }

// An initialised terminal is not enough: the account must answer too, otherwise the session is
// shut down again and the attempt counts as failed. A failed attempt does not clear connected_;
// is_connected does that before it asks for a reconnection.
bool Mt5Connection::attach() {
    try {
        const auto initialized = terminal_->initialize(initialize_args());
        // Lets connect tell a bridge that cannot be started, where waiting is pointless, from a
        // terminal that merely has no login yet.
        bridge_missing_ = initialized.failure == terminal::CallFailure::bridge_unavailable;
        if (bridge_missing_) {
            std::lock_guard lock(mutex_);
            bridge_detail_ = initialized.detail;
        }
        if (!initialized.ok() || !*initialized.value) {
            log_->debug("[MT5] No hay sesión existente: initialize: {} ({})", initialized.last_error.message,
                        initialized.last_error.code);
            return false;
        }
        const auto account = terminal_->account_info();
        if (!account.ok()) {
            log_->debug("[MT5] No hay sesión existente: {} ({})", account.last_error.message, account.last_error.code);
            terminal_->shutdown();
            return false;
        }
        const terminal::AccountInfo& a = *account.value;
        // Only 0, the terminal's demo mode, becomes PAPER. Other values, contest accounts (1)
        // among them, are treated as LIVE.
        const model::TradingMode mode = a.trade_mode == 0 ? model::TradingMode::PAPER : model::TradingMode::LIVE;
        std::string broker;
        {
            std::lock_guard lock(mutex_);
            account_ = a;
            server_ = a.server;
            login_ = a.login;
            broker_name_ = detect_broker(a.server);
            broker = broker_name_;
        }
        // The flag is set last, after the account state and the mode, so a thread that sees it
        // turn true also finds the data of this attach.
        mode_.store(mode);
        connected_.store(true);
        const std::string balance = platform::pyfmt(a.balance, ",.2f");
        log_->info("[MT5]  Conectado a sesión existente");
        log_->info("[MT5] Cuenta: {}", a.login);
        log_->info("[MT5] Servidor: {}", a.server);
        log_->info("[MT5] Broker: {}", broker);
        log_->info("[MT5] Balance: ${}", balance);
        log_->info("[MT5] Modo: {}", model::to_text(mode));
        say("[MT5]  Conectado automáticamente");
        say(fmt::format("[MT5] Cuenta: {}", a.login));
        say(fmt::format("[MT5] Servidor: {}", a.server));
        say(fmt::format("[MT5] Balance: ${}", balance));
        say(fmt::format("[MT5] Modo: {}", mode == model::TradingMode::PAPER ? "DEMO" : "REAL"));
        // Runs on the calling thread with mutex_ released, so the hook may call login() or
        // server() without deadlocking on it.
        if (on_attached_) on_attached_();
        return true;
    } catch (const std::exception& e) {
        log_->debug("[MT5] No hay sesión existente: {}", e.what());
        // The session may be half open at this point. A second exception from shutdown is
        // swallowed, because the login wait calls attach in a loop and counts on a plain false.
        try {
            terminal_->shutdown();
        } catch (...) {
        }
        return false;
    }
}

bool Mt5Connection::connect() {
    log_->info("[MT5] Iniciando conexión...");
    if (attach()) return true;
    if (bridge_missing_.load()) {
        // Without the terminal's interface no login can be waited for.
        std::string detail;
        {
            std::lock_guard lock(mutex_);
            detail = bridge_detail_;
        }
        log_->error("[MT5] La interfaz del terminal MetaTrader 5 no está disponible: {}", detail);
        say("[MT5] La interfaz del terminal MetaTrader 5 no está disponible: " + detail);
        return false;
    }
    say(platform::rule());
    say("[MT5] MetaTrader 5 no está conectado");
    say(platform::rule());
    open_terminal();
    say("[MT5] Por favor, inicia sesión en MetaTrader 5");
    say("[MT5] El bot esperará hasta que conectes...");
    return wait_for_login();
}

void Mt5Connection::open_terminal() {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(mutex_);
        if (!path_.empty()) path = path_;
    }
    if (!path) path = first_existing(paths_);
    std::error_code ec;
    // Checked here because a configured path was never verified. Without a usable file the user is
    // asked to open the terminal by hand, and the login wait still follows.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) {
        say("[MT5] No se encontró MetaTrader 5 instalado.");
        say("[MT5] Por favor, abre MetaTrader 5 manualmente.");
        return;
    }
    say("[MT5] Abriendo MetaTrader 5...");
    const std::string error = opener_(*path);
    if (!error.empty()) {
        log_->warn("[MT5] No se pudo abrir MT5 automáticamente: {}", error);
        say("[MT5] No se pudo abrir automáticamente.");
        say("[MT5] Por favor, abre MetaTrader 5 manualmente.");
        return;
    }
    // Gives the program time to start before the first attempt. The answer can be ignored, since
    // wait_for_login tests the stop request before anything else in its loop.
    sleep(std::chrono::seconds(3));
    log_->info("[MT5] MT5 iniciado desde: {}", path->string());
}

// Two phases: 60 attempts one second apart with a countdown, one last check, then slower attempts
// every 5 seconds. A stop request ends either phase, both at the top of the loop and when sleep
// answers false.
bool Mt5Connection::wait_for_login() {
    say("[MT5] Esperando a que inicies sesión en MetaTrader 5...");
    say("[MT5] Tienes 1 minuto para hacer login...");
    constexpr int kFirstCount = 60;
    for (int count = kFirstCount; count >= 1; --count) {
        if (stop_.stop_requested()) return false;
        // Prints at 60, 50, 40, 30, 20 and 10, then at each of the last five seconds.
        if (count % 10 == 0 || count <= 5) say(fmt::format("[MT5]  Comprobando conexión... {} segundos restantes", count));
        if (attach()) {
            say("[MT5]  Conexión detectada!");
            return true;
        }
        if (!sleep(std::chrono::seconds(1))) return false;
    }
    say("[MT5] Comprobando conexión final...");
    if (attach()) return true;
    say("[MT5] Aún no detectamos conexión.");
    say("[MT5] Seguimos intentando cada 5 segundos...");
    constexpr int kInterval = 5;
    const int total_seconds = static_cast<int>(std::chrono::seconds(kLoginWait).count());
    // (600 - 60) / 5 = 108 slow attempts; the 60 seconds of the first phase are part of
    // kLoginWait.
    const int attempts = (total_seconds - kFirstCount) / kInterval;
    for (int n = 1; n <= attempts; ++n) {
        if (stop_.stop_requested()) return false;
        // Derived from the attempt number, not from the clock: n = 13 gives 60 + 12 * 5 = 120,
        // shown as 2m 0s.
        const int elapsed = kFirstCount + (n - 1) * kInterval;
        say(fmt::format("[MT5]  Reintento #{} - Tiempo transcurrido: {}m {}s", n, elapsed / 60, elapsed % 60));
        if (attach()) return true;
        say(fmt::format("[MT5]    No hay conexión. Próximo intento en {}s...", kInterval));
        if (!sleep(std::chrono::seconds(kInterval))) return false;
    }
    say(fmt::format("[MT5]  Timeout esperando conexión ({} minutos)", kLoginWait.count()));
    say("[MT5] Por favor verifica que MetaTrader 5 esté abierto y logueado.");
    log_->error("[MT5] Timeout esperando conexión");
    return false;
}

bool Mt5Connection::disconnect() {
    log_->info("[MT5] Desconectando...");
    try {
        terminal_->shutdown();
        connected_.store(false);
        log_->info("[MT5]  Desconectado");
        return true;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error desconectando: {}", e.what());
        return false;
    }
}

// Not a cheap getter: it asks the terminal for the account each time and may sleep and reconnect
// on the caller's thread. Use connected_flag() where the last known state is enough.
bool Mt5Connection::is_connected() {
    // A cleared flag leads straight to a reconnection attempt, whether a lost session or
    // disconnect cleared it.
    if (!connected_.load()) return auto_reconnect();
    try {
        if (terminal_->account_info().ok()) return true;
        log_->warn("[MT5] is_connected: la cuenta no responde - re-initialize");
        try {
            // Re-initialising without a shutdown is the quick remedy. The account_info call after
            // it decides whether it worked, and only if it fails is the flag cleared and the full
            // reconnection tried.
            const auto again = terminal_->initialize(initialize_args());
            sleep(std::chrono::seconds(1));
            if (again.ok()) {
                const auto account = terminal_->account_info();
                if (account.ok()) {
                    log_->info("[MT5] ✅ Reconexión rápida exitosa (re-initialize)");
                    // Taken only now, after the terminal calls. This path refreshes account_ alone
                    // and does not run the on_attached_ hook.
                    std::lock_guard lock(mutex_);
                    account_ = *account.value;
                    return true;
                }
            }
        } catch (const std::exception& e) {
            log_->debug("[MT5] is_connected: re-initialize: {}", e.what());
        }
        log_->warn("[MT5] is_connected: Re-initialize falló, marcando como desconectado");
        connected_.store(false);
        return auto_reconnect();
    } catch (const std::exception& e) {
        log_->error("[MT5] is_connected: Error verificando conexion: {}", e.what());
        connected_.store(false);
        return auto_reconnect();
    }
}

bool Mt5Connection::auto_reconnect() {
    {
        // The cool-down test, the claim of reconnecting_ and the new time stamp share one lock, so
        // two callers cannot both get through. The time is that of the start, so a failed attempt
        // counts as well: after one at 0 s, a call at 59 s answers false and one at 60 s tries
        // again.
        std::lock_guard lock(mutex_);
        const platform::SteadyTime now = clock_->now_steady();
        if (last_reconnect_attempt_ && now - *last_reconnect_attempt_ < kReconnectCooldown) return false;
        // Still needed beside the cool-down, because an attempt may last longer than 60 seconds.
        if (reconnecting_.exchange(true)) return false;
        last_reconnect_attempt_ = now;
    }
    // Clears the flag on every way out, exceptions included. If it stayed set, no later call could
    // reconnect.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{reconnecting_};
    try {
        log_->info("[MT5] 🔄 Intentando auto-reconexión...");
        // Drops what is left of the old session so that attach starts afresh. An error here is
        // ignored, since that session may already be dead.
        try {
            terminal_->shutdown();
        } catch (...) {
        }
        sleep(std::chrono::seconds(1));
        if (attach()) {
            log_->info("[MT5] ✅ Auto-reconexión exitosa");
            return true;
        }
        log_->warn("[MT5] ❌ Auto-reconexión fallida (servidor no disponible)");
        return false;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error en auto-reconexión: {}", e.what());
        return false;
    }
}

}  // namespace tandrel::brokers::mt5
