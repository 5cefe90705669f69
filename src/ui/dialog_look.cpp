/*
 * Stateless helpers for colours, window geometry and the terms text; the two size functions share
 * one clamp, and only read_terms_text reaches outside, by opening a file.
 */
#include "ui/dialog_look.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tandrel::ui {

// Malformed text gives 0, the same value as "#000000"; "#0d1117" gives 0x0D1117.
unsigned rgb_of(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') return 0;
    unsigned value = 0;
    for (char c : hex.substr(1)) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
        else return 0;
    }
    return value;
}

namespace {

int share_within(int screen, double share, int low, int high) {
    // Truncates, then clamps: a height of 1080 at 0.75 gives 810, while 768 gives 576 and is
    // lifted to 650. The low bound holds even when the screen is smaller.
    return std::clamp(static_cast<int>(screen * share), low, high);
}

}  // namespace

WindowSize terms_window_size(int screen_width, int screen_height) {
    return {share_within(screen_width, 0.55, 850, 1200), share_within(screen_height, 0.75, 650, 950)};
}

WindowSize token_window_size(int screen_width, int screen_height) {
    return {share_within(screen_width, 0.50, 750, 1000), share_within(screen_height, 0.60, 550, 750)};
}

WindowOrigin window_origin(WindowSize window, int screen_width, int screen_height) {
    // A 560x600 window on a 1920x1080 screen lands at 680, 210; a window larger than the screen
    // can get negative coordinates.
    return {(screen_width - window.width) / 2, (screen_height - window.height) / 2 - 30};
}

std::string telegram_button_label() { return "  Abrir @" + std::string(TelegramBot::username) + "  "; }

std::string read_terms_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("no se puede leer " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("error leyendo " + file.string());
    return text.str();
}

}  // namespace tandrel::ui
