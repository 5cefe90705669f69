#include "app/shell_components.h"

#include "app/signal_poller_component.h"

namespace tandrel::app {

ShellComponents builtin_shell_components() {
    ShellComponents c;
    c.signal_poller = make_signal_poller_component;
    return c;
}

}  // namespace tandrel::app
