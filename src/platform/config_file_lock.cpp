#include "platform/config_file_lock.h"

namespace tandrel::platform {

std::mutex& config_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace tandrel::platform
