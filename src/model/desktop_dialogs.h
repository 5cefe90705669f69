#pragma once
// DesktopDialogs: the desktop windows of the first run and the start menu (terms, token) and the
// fractional-mode notices shown once per start after the broker connection. The shell uses them
// when a desktop is present (src/ui builds them; nullptr otherwise) and falls back to the console
// forms when a window cannot be shown.
//
// Every call builds its window, runs its event loop on the calling thread and returns once the
// window is closed, so the caller waits.
#include <optional>
#include <stdexcept>
#include <string>

namespace tandrel::model {

class DesktopDialogs {
public:
    virtual ~DesktopDialogs() = default;
    // The terms window; true only when accepted. Throws when the window cannot be shown.
    virtual bool show_disclaimer() = 0;
    // The token window; returns when it is closed. Throws when it cannot be shown.
    virtual void show_first_time_setup(const std::string& token) = 0;

    // The Interactive Brokers fractional-mode notice (fractional shares for longs, not shorts).
    // True once closed, by its button or from the title bar. Throws when it cannot be shown;
    // the default: dialogs without the notices.
    virtual bool show_fractional_ibkr_notice(double available_capital, double threshold,
                                             const std::string& currency) {
        throw std::runtime_error("the fractional-mode notices are not available");
    }
    // The MetaTrader 5 notice for a broker without fractional lots. True once closed. Throws
    // when it cannot be shown.
    virtual bool show_fractional_mt5_unsupported_notice(const std::string& broker_name,
                                                        const std::optional<std::string>& symbol,
                                                        std::optional<double> available_capital,
                                                        double threshold, const std::string& currency) {
        throw std::runtime_error("the fractional-mode notices are not available");
    }
};

}  // namespace tandrel::model
