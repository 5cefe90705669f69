#pragma once
// What every desktop dialog shares, whatever draws it: the colour table, the window sizes, the
// titles and labels, the Telegram bot and the footer. Pure data and arithmetic, so both toolkits
// (Qt on Linux, Win32 on Windows) show the same windows and the rules are tested once.
#include <filesystem>
#include <string>
#include <string_view>

namespace tandrel::ui {

struct Colors {
    static constexpr std::string_view bg_dark = "#0d1117";
    static constexpr std::string_view bg_card = "#161b22";
    static constexpr std::string_view bg_input = "#21262d";
    static constexpr std::string_view border = "#30363d";
    static constexpr std::string_view text_primary = "#f0f6fc";
    static constexpr std::string_view text_secondary = "#8b949e";
    static constexpr std::string_view accent_green = "#238636";
    static constexpr std::string_view accent_green_hover = "#2ea043";
    static constexpr std::string_view accent_red = "#da3633";
    static constexpr std::string_view accent_red_hover = "#f85149";
    static constexpr std::string_view accent_blue = "#58a6ff";
    static constexpr std::string_view accent_gold = "#d4a013";
    static constexpr std::string_view header_gradient = "#1a5fb4";
    // The Telegram button and its pressed / pointer-over colour; the MT5 heading's text.
    static constexpr std::string_view telegram = "#0088cc";
    static constexpr std::string_view telegram_active = "#006699";
    static constexpr std::string_view heading_on_gold = "#1a1a1a";
};

// "#rrggbb" as 0xRRGGBB.
unsigned rgb_of(std::string_view hex);

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// 55 % of the screen width within 850..1200, 75 % of its height within 650..950.
WindowSize terms_window_size(int screen_width, int screen_height);
// 50 % of the screen width within 750..1000, 60 % of its height within 550..750.
WindowSize token_window_size(int screen_width, int screen_height);
inline constexpr WindowSize IBKR_NOTICE_SIZE{560, 600};
inline constexpr WindowSize MT5_NOTICE_SIZE{560, 640};

// Top-left corner: centred horizontally, centred vertically and then raised by 30 pixels.
struct WindowOrigin {
    int x = 0;
    int y = 0;
};
WindowOrigin window_origin(WindowSize window, int screen_width, int screen_height);

struct TelegramBot {
    static constexpr std::string_view username = "QuibexTandrelBot";
    static constexpr std::string_view url = "https://t.me/QuibexTandrelBot";
};

// Titles and labels of the windows.
struct Texts {
    static constexpr std::string_view terms_title = "Quibex Trading Systems";
    static constexpr std::string_view terms_header = "Quibex Trading Systems";
    static constexpr std::string_view terms_heading = "TÉRMINOS DE USO Y AVISO DE RIESGOS";
    static constexpr std::string_view terms_check = " He leído y acepto los términos de uso";
    static constexpr std::string_view accept = "ACEPTAR";
    static constexpr std::string_view decline = "RECHAZAR";
    static constexpr std::string_view confirm_title = "Confirmación";
    static constexpr std::string_view confirm_text = "Marca la casilla para aceptar.";

    static constexpr std::string_view token_title = "Quibex - Configuración";
    static constexpr std::string_view token_header = "CONFIGURACIÓN COMPLETADA";
    static constexpr std::string_view token_heading = "TU TOKEN ÚNICO";
    static constexpr std::string_view copy = "COPIAR";
    static constexpr std::string_view copied_title = "OK";
    static constexpr std::string_view copied_text = "Token copiado";
    static constexpr std::string_view telegram_heading = "REGÍSTRATE EN TELEGRAM";
    static constexpr std::string_view telegram_hint = "Usa el botón START y pega tu token en el bot";
    static constexpr std::string_view continue_button = "CONTINUAR";

    static constexpr std::string_view acknowledge = "HE LEÍDO Y COMPRENDO";
    static constexpr std::string_view footer = "Quibex Trading Systems · Tandrel";
};

// "  Abrir @{username}  ", the Telegram button's label.
std::string telegram_button_label();

// The terms text from its file (UTF-8, shown unchanged); throws std::runtime_error when the file
// is missing or cannot be read, so that the caller falls back to the console terms.
std::string read_terms_text(const std::filesystem::path& file);

}  // namespace tandrel::ui
