// The hand-over on Linux: no script and no waiting for the old process. The new executable is
// copied beside the installed one, flushed and renamed over it in one step (a crash at any
// moment leaves the old or the new executable, never a broken one), and the process then runs
// the new program in its own place with the same arguments.
#include <unistd.h>

#include <filesystem>

#include "app/process_control.h"
#include "app/update_handover.h"
#include "platform/executable_install.h"
#include "platform/log.h"
#include "platform/process_image.h"

namespace tandrel::app {
namespace {

class PosixHandover final : public UpdateHandover {
public:
    std::string hand_over(const HandoverFiles& files) override {
        auto log = platform::get_logger("update");
        log->info("[UPDATE] Iniciando proceso de actualizacion...");
        log->info("[UPDATE] Copiando nuevo ejecutable...");
        const std::string error = platform::install_executable(files.new_executable, files.executable, files.digest);
        if (!error.empty()) return error;
        log->info("[UPDATE] Copia completada!");
        log->info("[UPDATE] Limpiando archivo temporal...");
        std::error_code ec;
        std::filesystem::remove(files.new_executable, ec);
        log->info("[UPDATE] Cerrando para aplicar actualizacion...");
        return {};
    }

    [[noreturn]] void end_process(const HandoverFiles& files) override {
        throw ProcessRestart{files.executable, platform::own_arguments()};
    }
};

}  // namespace

std::unique_ptr<UpdateHandover> make_update_handover() { return std::make_unique<PosixHandover>(); }

}  // namespace tandrel::app
