#pragma once
// The configuration file has two writers in one process: the shell, which rewrites its whole
// record, and the MetaTrader 5 adapter, which rewrites the file with its caches. Both hold this
// lock for the whole read-modify-write, so neither ever drops what the other just wrote.
#include <mutex>

namespace tandrel::platform {

std::mutex& config_file_mutex();

}  // namespace tandrel::platform
