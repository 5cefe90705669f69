#pragma once
// The Windows hand-over of the self-update: the text of "update_tandrel.bat", which waits for
// the client's process to end, copies the new executable over the installed one (three
// attempts 3 seconds apart, then manual steps with both folders opened), starts the new
// executable in its own console and deletes itself; and the command line that starts it in a
// new console window titled "QUIBEX UPDATE". Pure text builders, so they are checked anywhere.
//
// Paths are put into variables before delayed expansion is switched on and are used only as
// !VARIABLE!, so "&", "^", "!", "%" or parentheses in a folder name cannot change the commands.
#include <string>

namespace tandrel::app {

inline constexpr const char* kReplacementScriptName = "update_tandrel.bat";

struct ReplacementScriptInputs {
    std::string executable;         // the installed executable (short form where the system has one), UTF-8
    std::string new_executable;     // the downloaded "TradingTandrel_UPDATE.exe", UTF-8
    std::string new_folder;         // the folder of new_executable (the temporary folder)
    std::string executable_folder;  // the folder of executable
    long pid = 0;                   // the running client's process id
};

// The script's bytes: Windows-1252, CRLF line ends.
std::string build_replacement_script(const ReplacementScriptInputs& inputs);

// The command line that starts the script detached in its own console.
std::string replacement_script_command(const std::string& script_path);

}  // namespace tandrel::app
