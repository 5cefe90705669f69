#pragma once
// The Win32 windows; each runs on the calling thread and returns once closed.
#include <optional>
#include <string>

#include "ui/desktop_dialogs.h"

namespace tandrel::ui {

bool run_terms_window(const std::string& terms_text, const DialogOptions& options);
void run_token_window(const std::string& token, const DialogOptions& options);
bool run_ibkr_notice(double available_capital, double threshold, const std::string& currency,
                     const DialogOptions& options);
bool run_mt5_notice(const std::string& broker_name, const std::optional<std::string>& symbol,
                    std::optional<double> available_capital, double threshold, const std::string& currency,
                    const DialogOptions& options);

}  // namespace tandrel::ui
