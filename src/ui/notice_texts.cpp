/*
 * Builds the Spanish wording of the fractional-mode notices from account values, and decides which
 * links count as https links. The two builders keep no state: each fills a struct of finished
 * strings that the window code lays out as they are. The link check is independent of them;
 * open_https_link consults it before anything is opened.
 */
#include "ui/notice_texts.h"

#include "platform/pyformat.h"

namespace tandrel::ui {

using platform::pyfmt;

IbkrNoticeText ibkr_notice_text(double available_capital, double threshold, const std::string& currency) {
    IbkrNoticeText text;
    text.title = "Quibex - Modo Fraccionario (IBKR)";
    text.heading = "ℹ️ MODO FRACCIONARIO ACTIVADO";
    // The specs follow Python's format notation: ",.2f" turns 1234.5 into 1,234.50, while ",.0f"
    // shows the threshold without decimals. The currency code is a suffix of the capital only.
    text.intro = "Tu capital disponible en IBKR ($" + pyfmt(available_capital, ",.2f") + " " + currency +
                 ") está por debajo de $" + pyfmt(threshold, ",.0f") +
                 ". A partir de ahora operas con fracciones reales de acciones (por ejemplo 0.5 o 1.23 "
                 "acciones) en lugar de solo números enteros, así que un capital pequeño ya no deja fuera "
                 "operaciones que antes se descartaban por \"capital insuficiente\".";
    text.warning =
        "⚠️ Las operaciones SHORT (venta en descubierto) NO se benefician de esto: el broker no permite "
        "fracciones de una posición prestada, así que los cortos siguen en acciones enteras, como hasta ahora.";
    text.closing =
        "Solo como recomendación: en MetaTrader 5 se opera con CFDs y las fracciones se aplican en los dos "
        "sentidos, largos y cortos. Seguir con Interactive Brokers está perfectamente bien.";
    return text;
}

Mt5NoticeText mt5_notice_text(const std::string& broker_name, const std::optional<std::string>& symbol,
                              std::optional<double> available_capital, double threshold,
                              const std::string& currency) {
    Mt5NoticeText text;
    text.title = "Quibex - Modo Fraccionario no disponible (MT5)";
    text.heading = "⚠️ TU BROKER NO SOPORTA FRACCIONARIO";
    // Without a capital the phrase replaces the whole amount, sign and currency included, so the
    // parenthesis in the intro still reads as a sentence.
    const std::string capital =
        available_capital ? "$" + pyfmt(*available_capital, ",.2f") + " " + currency : "un importe bajo";
    // A missing symbol and an empty one both leave nothing. The leading space belongs to the
    // fragment, so the sentence closes up without a double space.
    const std::string where = symbol && !symbol->empty() ? " para " + *symbol : "";
    text.intro = "Tu capital disponible (" + capital + ") está por debajo de $" + pyfmt(threshold, ",.0f") +
                 ", así que Tandrel intenta operar con lotes fraccionarios de CFD. Pero " + broker_name +
                 " no acepta lotes fraccionarios" + where +
                 ", así que la operación se ejecutó o se ejecutará con la cantidad entera habitual, que con "
                 "tu capital actual puede ser 0 la mayoría de las veces.";
    text.options_heading = "Tienes tres opciones, ninguna obligatoria:";
    // The titles carry their own numbers and options_heading says "tres", so adding, removing or
    // reordering a card means changing those texts too.
    text.options = {
        {"1. Ingresar más capital",
         "Al superar $" + pyfmt(threshold, ",.0f") +
             " el modo fraccionario se desactiva y todo funciona como para cualquier otro cliente."},
        {"2. Cambiar de broker MT5",
         "Usa un broker MT5 que acepte lotes fraccionarios de CFD para este tipo de símbolos."},
        {"3. No hacer nada",
         "Sigue como hasta ahora, sabiendo que con el broker actual la mayoría de las operaciones se perderán "
         "por falta de capital."},
    };
    return text;
}

bool is_https_link(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
    // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and fail the <= 0x20 test.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`') return false;
    }
    const char host_start = url[scheme.size()];
    return host_start != '/' && host_start != '@' && host_start != ':';
}

}  // namespace tandrel::ui
