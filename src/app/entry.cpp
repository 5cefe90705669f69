#include "app/entry.h"

#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "app/console_text.h"
#include "app/log_config.h"
#include "app/optional_components.h"
#include "app/process_control.h"
#include "app/tandrel_config.h"
#include "app/shell.h"
#include "app/trading_tandrel_host.h"
#include "platform/console.h"
#include "platform/dotenv.h"
#include "platform/log.h"

namespace tandrel::app {

void print_banner(platform::Console& console) {
    print_line(console);
    print_line(console, rule());
    print_line(console, fmt::format("[BOT] TRADING TANDREL v{}", TandrelConfig::VERSION));
    print_line(console, "   Professional Copy Trading System");
    print_line(console, "   SYNCHRONIZED VERSION - Compatible with Server v16.10");
    print_line(console, rule());
    print_line(console);
}

namespace {

int start(const EntryOptions& options, ShellComponents components,
          std::shared_ptr<spdlog::logger> log) {
    platform::Console& console = platform::console();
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
        app = std::make_unique<TradingTandrel>(std::move(services));
        if (app->token.empty()) {
            print_line(console, "[ERROR] Configuration failed. Exiting...");
            return 0;
        }
        TradingTandrelHost host(*app);
        Shell shell(host, std::move(components), app->http(), console);
        shell.run();
    } catch (const ProcessExit& exit) {
        return exit.status;
    } catch (const UserInterrupt&) {
        print_line(console, "\n\n[WARN] Interrupted by user");
    } catch (const std::exception& e) {
        log->error("Fatal error: {}", e.what());
        print_line(console);
        print_line(console, fmt::format("[ERROR] Fatal error: {}", e.what()));
    }
    return 0;
}

}  // namespace

int run_tandrel(const EntryOptions& options) {
    platform::load_dotenv_once();
    platform::install_interrupt_handler();
    ShellComponents components = builtin_shell_components();
    probe_optional_components(components, stderr);
    auto log = setup_logging();
    const int status = start(options, std::move(components), log);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    return status;
}

}  // namespace tandrel::app
