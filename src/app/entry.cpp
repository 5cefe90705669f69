#include "app/entry.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/console_text.h"
#include "app/log_config.h"
#include "app/optional_components.h"
#include "app/process_control.h"
#include "app/risk_selector_setting.h"
#include "app/tandrel_config.h"
#include "app/shell.h"
#include "app/trading_tandrel_views.h"
#include "app/update_calls.h"
#include "model/trading_types.h"
#include "platform/console.h"
#include "platform/dotenv.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process_image.h"
#include "platform/time_zones.h"
#include "ui/desktop_dialogs.h"

namespace tandrel::app {

void print_banner(platform::Console& console) {
    print_line(console);
    print_line(console, rule());
    print_line(console, fmt::format("[BOT] TRADING TANDREL v{}", TandrelConfig::VERSION));
    print_line(console, "   Professional Copy Trading System");
    print_line(console, "   SYNCHRONIZED VERSION - Compatible with Server v16.10");
    if (const auto simulated = platform::simulated_clock()) {
        print_line(console, "   " + simulated_clock_notice(*simulated));
    }
    print_line(console, rule());
    print_line(console);
}

std::string simulated_clock_notice(const platform::SimulatedTime& simulated) {
    const platform::LocalTime new_york = platform::new_york_local(simulated.start);
    return fmt::format(
        "[CLOCK] SIMULATED CLOCK: the time starts at {} ({} {} New York) and runs at {}x speed - "
        "for simulations only, never for real trading",
        model::iso8601_utc(simulated.start), platform::date_text(platform::local_date(new_york)),
        platform::time_of_day_text(new_york), simulated.speed);
}

namespace {

// The desktop windows' files: the terms text where the console terms look for it, and the icon
// among the program's resources, then beside the executable.
ui::DialogOptions desktop_dialog_options(const TradingTandrelServices& services) {
    ui::DialogOptions options;
    const DisclaimerRecord::Places places =
        services.disclaimer_places ? services.disclaimer_places() : DisclaimerRecord::default_places();
    for (const auto& folder : places.terms_folders) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / DisclaimerRecord::TERMS_FILE, ec)) {
            options.terms_file = folder / DisclaimerRecord::TERMS_FILE;
            break;
        }
    }
    if (options.terms_file.empty() && !places.terms_folders.empty()) {
        options.terms_file = places.terms_folders.front() / DisclaimerRecord::TERMS_FILE;
    }
    const std::filesystem::path program_folder = platform::executable_path().parent_path();
    options.icon_files = {program_folder / "resources" / "logo-quibex.ico", program_folder / "logo-quibex.ico"};
    return options;
}

int start(const EntryOptions& options, ShellComponents components,
          std::shared_ptr<spdlog::logger> log, std::optional<ProcessRestart>& restart) {
    platform::Console& console = platform::console();
    std::unique_ptr<model::DesktopDialogs> desktop;  // outlives the application object
    std::unique_ptr<TradingTandrel> app;
    try {
        print_banner(console);
        register_available_brokers(BrokerFactory::instance());
        if (options.extra_brokers) options.extra_brokers(BrokerFactory::instance());

        TradingTandrelServices services;
        services.console = &console;
        services.clear_screen = ::isatty(STDOUT_FILENO) == 1;
        services.registration = server_session_registration_calls();
        if (options.services) options.services(services);
        if (!services.dialogs) {
            desktop = ui::make_desktop_dialogs(desktop_dialog_options(services));
            services.dialogs = desktop.get();
        }
        if (!services.updates.check_for_update) {
            services.updates = update_manager_calls(services.http, services.update_settings);
        }
        app = std::make_unique<TradingTandrel>(std::move(services));
        if (app->token.empty()) {
            print_line(console, "[ERROR] Configuration failed. Exiting...");
            return 0;
        }
        TradingTandrelShellView host(*app);
        Shell shell(host, std::move(components), app->http(), console);
        shell.run();
    } catch (const ConfigValueError& e) {
        log->error("[CONFIG] {}", e.what());
        print_line(console, fmt::format("[ERROR] {}", e.what()));
        print_line(console, "[ERROR] Configuration failed. Exiting...");
        return 1;  // as for a token that cannot be kept: the start failed
    } catch (const ProcessExit& exit) {
        return exit.status;
    } catch (ProcessRestart& next) {
        restart = std::move(next);
    } catch (const UserInterrupt&) {
        print_line(console, "\n\n[WARN] Interrupted by user");
    } catch (const std::exception& e) {
        log->error("Fatal error: {}", e.what());
        print_line(console);
        print_line(console, fmt::format("[ERROR] Fatal error: {}", e.what()));
    }
    return 0;
}

// Everything of this run is closed: the new executable takes this process's place. Returns only
// when it cannot be started; the new executable is installed all the same.
void run_updated_executable(const ProcessRestart& restart, const std::shared_ptr<spdlog::logger>& log) {
    log->info("[UPDATE] Ejecutando: {}", restart.program.string());
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(stdout);
    const std::string error = platform::replace_process_image(restart.program, restart.arguments);
    log->error("[UPDATE] No se pudo iniciar la nueva version ({}): {}", restart.program.string(), error);
    print_line(platform::console(), "[ERROR] La actualizacion esta instalada; inicia el bot de nuevo: " +
                                        restart.program.string());
}

}  // namespace

int run_tandrel(const EntryOptions& options) {
    platform::load_dotenv_once();
    platform::install_interrupt_handler();
    ShellComponents components = builtin_shell_components();
    if (options.components) options.components(components);
    probe_optional_components(components, stderr);
    auto log = setup_logging();
    if (const auto simulated = platform::simulated_clock()) {
        log->warn("{} (TANDREL_SIM_CLOCK)", simulated_clock_notice(*simulated));
    }
    std::optional<ProcessRestart> restart;
    const int status = start(options, std::move(components), log, restart);
    if (restart) run_updated_executable(*restart, log);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    return status;
}

}  // namespace tandrel::app
