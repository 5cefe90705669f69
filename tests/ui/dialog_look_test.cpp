// What both toolkits share: window sizes, placement, colours, the notices' wording and the links
// the windows may open.
#include <gtest/gtest.h>

#include "ui/dialog_look.h"
#include "ui/notice_texts.h"

namespace tandrel::ui {
namespace {

TEST(DialogLook, WindowSizesFollowTheScreenWithinTheirLimits) {
    struct Case {
        int width, height;
        WindowSize terms, token;
    };
    // The third row gives the shares: 1920 x 0.55 = 1056 and 1080 x 0.75 = 810 for the terms, 0.5
    // and 0.6 for the token window. On 1280 x 720 they would give 704 x 540 and 640 x 432, which
    // the lower limits raise; on 3840 x 2160 the upper limits cut 2112 x 1620 and 1920 x 1296. In
    // the last row the lower limit wins even though the window is then larger than the screen.
    const Case cases[] = {
        {1280, 720, {850, 650}, {750, 550}},      // lower limits
        {3840, 2160, {1200, 950}, {1000, 750}},   // upper limits
        {1920, 1080, {1056, 810}, {960, 648}},    // the shares themselves
        {800, 600, {850, 650}, {750, 550}},       // a screen smaller than the window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(terms_window_size(c.width, c.height), c.terms);
        EXPECT_EQ(token_window_size(c.width, c.height), c.token);
    }
}

TEST(DialogLook, WindowsAreCentredAndRaisedBy30Pixels) {
    // x is (1920 - 850) / 2 = 535; y is (1080 - 650) / 2 = 215, less 30, which gives 185.
    const WindowOrigin origin = window_origin({850, 650}, 1920, 1080);
    EXPECT_EQ(origin.x, 535);
    EXPECT_EQ(origin.y, 185);
}

TEST(DialogLook, ColoursReadAsRgb) {
    EXPECT_EQ(rgb_of(Colors::bg_dark), 0x0d1117u);
    EXPECT_EQ(rgb_of(Colors::accent_gold), 0xd4a013u);
    EXPECT_EQ(rgb_of("#FFFFFF"), 0xffffffu);
    // A missing # or a digit that isn't hexadecimal gives 0 for the whole colour, the same number
    // as black, so a caller can't tell the two apart.
    EXPECT_EQ(rgb_of("0d1117"), 0u);
    EXPECT_EQ(rgb_of("#0d11zz"), 0u);
}

TEST(DialogLook, TheTelegramButtonNamesTheBotBetweenTwoSpaces) {
    // The spaces belong to the button's text, so a search by exact label has to include them.
    EXPECT_EQ(telegram_button_label(), "  Abrir @" + std::string(TelegramBot::username) + "  ");
    EXPECT_TRUE(is_https_link(std::string(TelegramBot::url)));
}

TEST(NoticeTexts, IbkrNoticeShowsCapitalAndThreshold) {
    const IbkrNoticeText text = ibkr_notice_text(5000.0, 7500.0, "USD");
    EXPECT_EQ(text.title, "Quibex - Modo Fraccionario (IBKR)");
    EXPECT_EQ(text.heading, "ℹ️ MODO FRACCIONARIO ACTIVADO");
    // rfind with position 0 can match only at the start, so this tests a prefix. The capital is
    // shown with two decimals, the threshold with none.
    EXPECT_EQ(text.intro.rfind("Tu capital disponible en IBKR ($5,000.00 USD) está por debajo de $7,500.", 0), 0u)
        << text.intro;
    EXPECT_EQ(text.warning.rfind("⚠️ Las operaciones SHORT (venta en descubierto) NO se benefician de esto:", 0), 0u);
}

TEST(NoticeTexts, Mt5NoticeNamesBrokerSymbolAndCapital) {
    struct Case {
        std::optional<std::string> symbol;
        std::optional<double> capital;
        const char* capital_part;
        const char* broker_part;
    };
    // Each row leaves out one optional value: without a symbol the sentence drops the "para" part,
    // and without a capital the words "un importe bajo" stand in for the amount.
    const Case cases[] = {
        {std::nullopt, 1234.5, "Tu capital disponible ($1,234.50 USD) está por debajo de $7,500,",
         "Pero Demo-Server no acepta lotes fraccionarios, así"},
        {"AAPL", std::nullopt, "Tu capital disponible (un importe bajo) está por debajo de $7,500,",
         "Pero Demo-Server no acepta lotes fraccionarios para AAPL, así"},
    };
    for (const Case& c : cases) {
        const Mt5NoticeText text = mt5_notice_text("Demo-Server", c.symbol, c.capital, 7500.0, "USD");
        EXPECT_EQ(text.title, "Quibex - Modo Fraccionario no disponible (MT5)");
        EXPECT_EQ(text.heading, "⚠️ TU BROKER NO SOPORTA FRACCIONARIO");
        EXPECT_NE(text.intro.find(c.capital_part), std::string::npos) << text.intro;
        EXPECT_NE(text.intro.find(c.broker_part), std::string::npos) << text.intro;
        EXPECT_EQ(text.options_heading, "Tienes tres opciones, ninguna obligatoria:");
        // Stops here on a wrong count, because the next lines index the options.
        ASSERT_EQ(text.options.size(), 3u);
        EXPECT_EQ(text.options[0].title, "1. Ingresar más capital");
        EXPECT_EQ(text.options[1].title, "2. Cambiar de broker MT5");
        EXPECT_EQ(text.options[2].title, "3. No hacer nada");
    }
}

TEST(LinkTarget, OnlyPlainHttpsLinksAreOpened) {
    // The scheme must be lower case and start at the first character, and a host must follow it
    // directly: an empty host or one beginning with @ is refused. A space or a line break further
    // on also rejects the whole link.
    const std::pair<const char*, bool> cases[] = {
        {"https://t.me/QuibexTandrelBot", true},
        {"https://example.com/a?b=c", true},
        {"http://t.me/QuibexTandrelBot", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://@host", false},
        {"HTTPS://t.me/x", false},
        {"https://t.me/x y", false},
        {"https://t.me/x\n--flag", false},
        {"https://t.me/x\"; rm -rf ~", false},
        {"-https://t.me/x", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_https_link(url), ok) << url;
}

}  // namespace
}  // namespace tandrel::ui
