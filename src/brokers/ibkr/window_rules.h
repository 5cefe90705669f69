#pragma once
// Which desktop windows are IB Gateway's or TWS's: the search rules per window kind, and the
// filter that passes over the shell's own windows (an Explorer window titled "IB Gateway")
// before one is activated. Pure functions over a window's title and class name.
#include <string>
#include <string_view>

namespace tandrel::brokers::ibkr {

enum class WindowKind { Gateway, Tws, Any };

// "gateway" and "tws" name their kinds; any other text is "any".
WindowKind window_kind(std::string_view text);

// Whether a window of that title and class name is found for the kind (both compared in lower
// case).
bool matches_window_kind(WindowKind kind, std::string_view title, std::string_view class_name);

// Whether a found window belongs to the system shell (class names in their own letter case).
bool is_shell_window(std::string_view class_name);

// Whether a found window that is not the shell's may be activated: a Java frame, or a title that
// reads like the platform's.
bool is_activatable(std::string_view title, std::string_view class_name);

}  // namespace tandrel::brokers::ibkr
