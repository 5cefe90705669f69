#pragma once
// The last step of the self-update: putting the downloaded, verified executable in the place of
// the running one and ending the process so that the new one runs. One implementation per
// operating system (update_handover_posix.cpp; update_handover_windows.cpp, which starts the
// replacement script of update_script_windows.h).
#include <filesystem>
#include <memory>
#include <string>

#include "platform/crypto.h"

namespace tandrel::app {

struct HandoverFiles {
    std::filesystem::path executable;      // the installed, running executable
    std::filesystem::path new_executable;  // the downloaded file, already verified
    platform::crypto::Sha256Digest digest{};  // what new_executable's bytes must hash to
};

class UpdateHandover {
public:
    virtual ~UpdateHandover() = default;
    // Installs the new executable or starts what will. Empty on success (the process must then
    // end through end_process), else the reason, with the installed executable untouched.
    virtual std::string hand_over(const HandoverFiles& files) = 0;
    // Ends the process so that the new executable runs: throws ProcessRestart or ProcessExit
    // (app/process_control.h), which the entry handles once everything is closed.
    [[noreturn]] virtual void end_process(const HandoverFiles& files) = 0;
};

// The hand-over of this operating system.
std::unique_ptr<UpdateHandover> make_update_handover();

}  // namespace tandrel::app
