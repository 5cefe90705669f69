#include <gtest/gtest.h>

#include "signals/client_notices.h"

namespace tandrel::signals {
namespace {

struct FamilyCase {
    const char* reason;
    const char* emoji;
    const char* title;
};

class CloseReasonFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CloseReasonFamilies, PicksEmojiAndTitle) {
    const CloseReasonFamily f = close_reason_family(GetParam().reason);
    EXPECT_EQ(f.emoji, GetParam().emoji);
    EXPECT_EQ(f.title, GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CloseReasonFamilies,
    ::testing::Values(FamilyCase{"TRAILING_STOP", "📉", "TRAILING STOP ACTIVADO"},
                      FamilyCase{"tier_2", "🎯", "BENEFICIOS ASEGURADOS"},
                      FamilyCase{"TAKE_PROFIT", "🎯", "BENEFICIOS ASEGURADOS"},
                      FamilyCase{"venta_parcial_inteligente", "🎯", "BENEFICIOS ASEGURADOS"},
                      FamilyCase{"cut_loss", "🛑", "STOP LOSS ACTIVADO"},
                      FamilyCase{"objetivo_inalcanzable", "🛑", "STOP LOSS ACTIVADO"},
                      FamilyCase{"MARKET_CLOSE", "🔔", "CIERRE AL FINAL DEL DÍA"},
                      FamilyCase{"AUTO_CLOSE", "🔄", "CIERRE AUTOMÁTICO"},
                      // case matters
                      FamilyCase{"take_profit", "🔄", "CIERRE AUTOMÁTICO"}));

TEST(CloseReasonNotice, NotificationTypeIsLowerCase) {
    EXPECT_EQ(close_reason_notification_type("tier_2"), "close_reason_tier_2");
    EXPECT_EQ(close_reason_notification_type("TRAILING_STOP"), "close_reason_trailing_stop");
}

// P&L and R-multiples of the worked examples.
struct PnlCase {
    const char* name;
    double entry, exit, quantity;
    const char* direction;
    std::optional<double> risk;
    double pnl;
    const char* pnl_text;
    const char* r_text;
};

class PnlExamples : public ::testing::TestWithParam<PnlCase> {};

TEST_P(PnlExamples, AmountPercentAndR) {
    const PnlCase& c = GetParam();
    const auto pnl = calc_pnl_dollars(c.entry, c.exit, c.quantity, c.direction);
    ASSERT_TRUE(pnl);
    EXPECT_NEAR(*pnl, c.pnl, 1e-9);
    EXPECT_EQ(format_pnl(c.entry, c.exit, c.quantity, c.direction), c.pnl_text);
    EXPECT_EQ(format_r_multiple(pnl, c.risk, c.quantity), c.r_text);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, PnlExamples,
    ::testing::Values(
        PnlCase{"partial_long", 50.0, 53.0, 10, "LONG", 1.5, 30.0, "\n🟢 <b>P&L: +6.00% (+30.00$)</b>",
                "\n📐 <b>R: +2.00R</b> (riesgo asumido en esta operación)"},
        PnlCase{"short_cover", 100.0, 97.5, 4, "SHORT", std::nullopt, 10.0, "\n🟢 <b>P&L: +2.50% (+10.00$)</b>", ""},
        PnlCase{"short_loss", 100.0, 103.0, -2, "SHORT", 2.0, -6.0, "\n🔴 <b>P&L: -3.00% (-6.00$)</b>",
                "\n📐 <b>R: -1.50R</b> (riesgo asumido en esta operación)"},
        PnlCase{"long_loss_no_risk", 20.0, 19.0, 5, "LONG", 0.0, -5.0, "\n🔴 <b>P&L: -5.00% (-5.00$)</b>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pnl, NoneWithoutEntryExitOrQuantity) {
    EXPECT_FALSE(calc_pnl_dollars(std::nullopt, 10.0, 1, "LONG"));
    EXPECT_FALSE(calc_pnl_dollars(10.0, 0.0, 1, "LONG"));
    EXPECT_FALSE(calc_pnl_dollars(10.0, 11.0, 0, "LONG"));
    EXPECT_EQ(format_pnl(10.0, std::nullopt, 3, "LONG"), "");
    EXPECT_EQ(format_r_multiple(std::nullopt, 1.0, 3), "");
}

TEST(PriceText, MarketPriceWhenZeroOrNone) {
    EXPECT_EQ(price_text(std::nullopt), "precio de mercado");
    EXPECT_EQ(price_text(0.0), "precio de mercado");
    EXPECT_EQ(price_text(53.0), "$53.00");
    EXPECT_EQ(entry_line(std::nullopt, "$1.50"), "💰 Precio de cierre: $1.50");
    EXPECT_EQ(entry_line(50.0, "$53.00"), "💰 Entrada: $50.00 → Cierre: $53.00");
}

TEST(CloseReasonNotice, FullTextWithPnlAndR) {
    EXPECT_EQ(close_reason_notice_text("tier_1", "MSFT", "LONG", 10, 50.0, 53.0, 1.5),
              "🎯 <b>BENEFICIOS ASEGURADOS</b>\n"
              "\n"
              "📊 <b>MSFT</b> LONG — 10 acciones\n"
              "💰 Entrada: $50.00 → Cierre: $53.00\n"
              "🟢 <b>P&L: +6.00% (+30.00$)</b>\n"
              "📐 <b>R: +2.00R</b> (riesgo asumido en esta operación)\n"
              "\n"
              "ℹ️ El sistema ha cerrado la posición asegurando ganancias.\n"
              "\n"
              "🤖 <i>Quibex protege tu capital automáticamente</i>");
}

TEST(CloseReasonNotice, PositionAlreadyGoneShowsCloseLineOnly) {
    EXPECT_EQ(close_reason_notice_text("AUTO_CLOSE", "AAPL", "LONG", 7, std::nullopt, 0.0, 2.0),
              "🔄 <b>CIERRE AUTOMÁTICO</b>\n"
              "\n"
              "📊 <b>AAPL</b> LONG — 7 acciones\n"
              "💰 Precio de cierre: precio de mercado\n"
              "\n"
              "ℹ️ El sistema ha cerrado la posición automáticamente.\n"
              "\n"
              "🤖 <i>Quibex protege tu capital automáticamente</i>");
}

TEST(OpeningNotices, LongAndShortTexts) {
    EXPECT_EQ(long_opened_notice_text("NVDA", 120.5),
              "🟢 <b>Posición abierta — NVDA LONG</b>\n\nLa ventana de oportunidad está abierta.\n"
              "Precio de entrada: <b>$120.50</b>\n\nUsa /positions para ver tus posiciones activas.");
    EXPECT_EQ(short_opened_notice_text("TSLA", std::nullopt),
              "🔴 <b>Posición abierta — TSLA SHORT</b>\n\nLa ventana de oportunidad está abierta.\n"
              "Precio de entrada: <b>precio de mercado</b>\n\nUsa /positions para ver tus posiciones activas.");
}

TEST(OpeningNotices, ShortClosedByBuy) {
    EXPECT_EQ(short_closed_notice_text("AMD", 4, 100.0, 97.5, 1.25),
              "🔵 <b>Posición SHORT cerrada — AMD</b>\n\n🔵 Trailing stop / cierre automático\n"
              "💰 Entrada: $100.00 → Cierre: $97.50\n🟢 <b>P&L: +2.50% (+10.00$)</b>\n"
              "📐 <b>R: +2.00R</b> (riesgo asumido en esta operación)\n\n"
              "Usa /positions para ver tus posiciones activas.");
}

TEST(MarketLateralNotice, ScoreShownWhenNonZero) {
    const std::string base_end =
        "El bot sigue vigilando en tu nombre y entrará cuando las condiciones mejoren.\n\n"
        "🛡️ <i>Tu capital está protegido. Quibex actúa solo cuando las condiciones son favorables.</i>";
    EXPECT_EQ(market_lateral_notice_text(0.423),
              "📊 <b>Bot activo - Monitorizando mercado</b>\n\n"
              "Las condiciones actuales no son óptimas para operar (42.3%).\n" + base_end);
    EXPECT_EQ(market_lateral_notice_text(0.0),
              "📊 <b>Bot activo - Monitorizando mercado</b>\n\n"
              "Las condiciones actuales no son óptimas para operar.\n" + base_end);
    EXPECT_EQ(market_lateral_notice_text(std::nullopt), market_lateral_notice_text(0.0));
}

TEST(BrokerVetoNotice, PartlyExecuted) {
    EXPECT_EQ(broker_veto_notice_text("DDOG", {{"mt5", 100.2, 100.0, 0.002}}, {"ibkr"}, 60, 99.95),
              "⚠️ <b>Ejecución parcial en DDOG</b>\n\n"
              "• <b>MT5</b> descartado: su precio $100.20 se desviaba un 0.20% del precio de referencia ($100.00).\n"
              "\n"
              "✅ Ejecutado en <b>IBKR</b>: 60 acciones @ $99.95\n"
              "\n"
              "🛡️ <i>Tu capital en el broker descartado NO ha entrado a un mal precio.</i>");
}

TEST(BrokerVetoNotice, NothingExecuted) {
    EXPECT_EQ(broker_veto_notice_text("OKTA", {{"ibkr", 101.0, 100.0, 0.01}, {"mt5", 100.5, 100.0, 0.005}}, {}, 0, 0),
              "⚠️ <b>Ejecución parcial en OKTA</b>\n\n"
              "• <b>IBKR</b> descartado: su precio $101.00 se desviaba un 1.00% del precio de referencia ($100.00).\n"
              "• <b>MT5</b> descartado: su precio $100.50 se desviaba un 0.50% del precio de referencia ($100.00).\n"
              "\n\n"
              "🛡️ <i>No se ha ejecutado en ningún broker. Tu capital está intacto: entrar a ese precio habría hecho "
              "la operación inviable.</i>");
}

}  // namespace
}  // namespace tandrel::signals
