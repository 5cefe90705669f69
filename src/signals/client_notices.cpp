#include "signals/client_notices.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/pyformat.h"
#include "platform/text.h"
#include "model/trading_types.h"

namespace tandrel::signals {
using platform::pyfmt;

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

CloseReasonFamily close_reason_family(std::string_view r) {
    if (r == "TRAILING_STOP") {
        return {"📉", "TRAILING STOP ACTIVADO",
                "El trailing stop se ha activado para proteger tus ganancias."};
    }
    if (platform::is_one_of(r, {"tier_1", "tier_2", "tier_3", "breakeven", "TAKE_PROFIT", "desescalada_verde",
                      "progressive_sale_hwm", "progressive_sale_tier1", "progressive_sale_tier2",
                      "progressive_sale_tier3", "venta_parcial_inteligente"})) {
        return {"🎯", "BENEFICIOS ASEGURADOS",
                "El sistema ha cerrado la posición asegurando ganancias."};
    }
    if (platform::is_one_of(r, {"cut_loss", "STOP_LOSS", "fase2_perdedora", "perdida_critica",
                      "perdida_moderada", "objetivo_inalcanzable"})) {
        return {"🛑", "STOP LOSS ACTIVADO",
                "Se ha activado el stop loss de protección para limitar pérdidas."};
    }
    if (r == "MARKET_CLOSE") {
        return {"🔔", "CIERRE AL FINAL DEL DÍA",
                "El sistema ha cerrado la posición antes del cierre del mercado."};
    }
    return {"🔄", "CIERRE AUTOMÁTICO", "El sistema ha cerrado la posición automáticamente."};
}

std::string close_reason_notification_type(std::string_view close_reason) {
    return "close_reason_" + platform::lower(close_reason);
}

std::optional<double> calc_pnl_dollars(std::optional<double> entry, std::optional<double> exit,
                                       double quantity, std::string_view direction) {
    if (!entry || !exit || *entry == 0.0 || *exit == 0.0 || quantity == 0.0) return std::nullopt;
    const double q = std::fabs(quantity);
    if (direction == "SHORT") return (*entry - *exit) * q;
    return (*exit - *entry) * q;
}

std::string format_pnl(std::optional<double> entry, std::optional<double> exit, double quantity,
                       std::string_view direction) {
    const auto pnl = calc_pnl_dollars(entry, exit, quantity, direction);
    if (!pnl) return "";
    const double pct = *pnl / (*entry * std::fabs(quantity)) * 100.0;
    const char* emoji = *pnl >= 0 ? "🟢" : "🔴";
    return std::string("\n") + emoji + " <b>P&L: " + pyfmt(pct, "+.2f") + "% (" + pyfmt(*pnl, "+.2f") +
           "$)</b>";
}

std::string format_r_multiple(std::optional<double> pnl, std::optional<double> risk_distance,
                              double quantity) {
    if (!pnl || !risk_distance || !(*risk_distance > 0.0)) return "";
    const double denominator = *risk_distance * std::fabs(quantity);
    if (denominator == 0.0) return "";
    const double r = *pnl / denominator;
    if (!std::isfinite(r)) return "";
    return "\n📐 <b>R: " + pyfmt(r, "+.2f") + "R</b> (riesgo asumido en esta operación)";
}

std::string price_text(std::optional<double> execution_price) {
    if (execution_price && *execution_price != 0.0) return "$" + pyfmt(*execution_price, ".2f");
    return "precio de mercado";
}

std::string entry_line(std::optional<double> entry_price, const std::string& price_str) {
    if (entry_price) return "💰 Entrada: $" + pyfmt(*entry_price, ".2f") + " → Cierre: " + price_str;
    return "💰 Precio de cierre: " + price_str;
}

std::string close_reason_notice_text(std::string_view close_reason, std::string_view symbol,
                                     std::string_view direction, double quantity,
                                     std::optional<double> entry_price,
                                     std::optional<double> execution_price,
                                     std::optional<double> risk_distance) {
    const CloseReasonFamily family = close_reason_family(close_reason);
    const auto pnl = calc_pnl_dollars(entry_price, execution_price, quantity, direction);
    const std::string pnl_text = format_pnl(entry_price, execution_price, quantity, direction);
    const std::string r_text = format_r_multiple(pnl, risk_distance, quantity);
    return join_lines({
        std::string(family.emoji) + " <b>" + std::string(family.title) + "</b>",
        "",
        "📊 <b>" + std::string(symbol) + "</b> " + std::string(direction) + " — " +
            model::quantity_text(quantity) + " acciones",
        entry_line(entry_price, price_text(execution_price)) + pnl_text + r_text,
        "",
        "ℹ️ " + std::string(family.description),
        "",
        "🤖 <i>Quibex protege tu capital automáticamente</i>",
    });
}

namespace {
std::string opened_text(std::string_view first_line, std::optional<double> execution_price) {
    return join_lines({
        std::string(first_line),
        "",
        "La ventana de oportunidad está abierta.",
        "Precio de entrada: <b>" + price_text(execution_price) + "</b>",
        "",
        "Usa /positions para ver tus posiciones activas.",
    });
}
}  // namespace

std::string long_opened_notice_text(std::string_view symbol, std::optional<double> execution_price) {
    return opened_text("🟢 <b>Posición abierta — " + std::string(symbol) + " LONG</b>", execution_price);
}

std::string short_opened_notice_text(std::string_view symbol, std::optional<double> execution_price) {
    return opened_text("🔴 <b>Posición abierta — " + std::string(symbol) + " SHORT</b>", execution_price);
}

std::string short_closed_notice_text(std::string_view symbol, double quantity,
                                     std::optional<double> entry_price,
                                     std::optional<double> execution_price,
                                     std::optional<double> risk_distance) {
    const auto pnl = calc_pnl_dollars(entry_price, execution_price, quantity, "SHORT");
    return join_lines({
        "🔵 <b>Posición SHORT cerrada — " + std::string(symbol) + "</b>",
        "",
        "🔵 Trailing stop / cierre automático",
        entry_line(entry_price, price_text(execution_price)) +
            format_pnl(entry_price, execution_price, quantity, "SHORT") +
            format_r_multiple(pnl, risk_distance, quantity),
        "",
        "Usa /positions para ver tus posiciones activas.",
    });
}

std::string market_lateral_notice_text(std::optional<double> market_score) {
    std::string score_str;
    if (market_score && *market_score != 0.0) score_str = " (" + pyfmt(*market_score * 100.0, ".1f") + "%)";
    return join_lines({
        "📊 <b>Bot activo - Monitorizando mercado</b>",
        "",
        "Las condiciones actuales no son óptimas para operar" + score_str + ".",
        "El bot sigue vigilando en tu nombre y entrará cuando las condiciones mejoren.",
        "",
        "🛡️ <i>Tu capital está protegido. Quibex actúa solo cuando las condiciones son favorables.</i>",
    });
}

std::string broker_veto_notice_text(std::string_view symbol, const std::vector<VetoLine>& vetoed,
                                    const std::vector<std::string>& brokers_executed,
                                    double filled_quantity, double fill_price) {
    std::vector<std::string> lines{"⚠️ <b>Ejecución parcial en " + std::string(symbol) + "</b>", ""};
    for (const VetoLine& v : vetoed) {
        lines.push_back("• <b>" + platform::upper(v.broker) + "</b> descartado: su precio $" +
                        pyfmt(v.broker_price, ".2f") + " se desviaba un " + pyfmt(v.deviation_pct, ".2%") +
                        " del precio de referencia ($" + pyfmt(v.reference_price, ".2f") + ").");
    }
    if (!brokers_executed.empty()) {
        std::string names;
        for (std::size_t i = 0; i < brokers_executed.size(); ++i) {
            if (i) names += ", ";
            names += platform::upper(brokers_executed[i]);
        }
        lines.push_back("");
        lines.push_back("✅ Ejecutado en <b>" + names + "</b>: " + pyfmt(filled_quantity, ".0f") +
                        " acciones @ $" + pyfmt(fill_price, ".2f"));
        lines.push_back("");
        lines.push_back("🛡️ <i>Tu capital en el broker descartado NO ha entrado a un mal precio.</i>");
    } else {
        lines.push_back("");
        lines.push_back("");
        lines.push_back(
            "🛡️ <i>No se ha ejecutado en ningún broker. Tu capital está intacto: entrar a ese precio "
            "habría hecho la operación inviable.</i>");
    }
    return join_lines(lines);
}

}  // namespace tandrel::signals
