// TradingTandrel's token: reading the one the credential store holds, making a new one on a
// first start, and the way back when a store exists but cannot be read. The token is permanent
// (the user's Telegram link and signals hang on it), so it is never replaced without the user's
// word, and the start stops when a token cannot be kept.
#include <regex>

#include <fmt/format.h>

#include "app/console_text.h"
#include "app/process_control.h"
#include "app/tandrel_config.h"
#include "app/trading_tandrel.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace tandrel::app {
namespace fs = std::filesystem;

namespace {

// The word that makes a new token when the old one cannot be read, and the one that leaves.
constexpr std::string_view kNewTokenWord = "NUEVO";
constexpr std::string_view kLeaveWord = "SALIR";

// The UUID text form every token has: 8-4-4-4-12 hexadecimal digits.
bool has_token_shape(const std::string& text) {
    static const std::regex form("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return std::regex_match(text, form);
}

using platform::upper;

}  // namespace

void TradingTandrel::read_held_token() {
    CredentialRead read = credentials_->read_credential("token");
    unreadable_token_store_.reset();
    token.clear();
    if (read.state == CredentialState::found) {
        token = std::move(read.value);
    } else if (read.state == CredentialState::unreadable) {
        log_->error("[TOKEN] El almacén de credenciales existe pero no se puede leer: {}", read.problem);
        unreadable_token_store_ = std::move(read);
    }
}

void TradingTandrel::obtain_token() {
    if (!token.empty()) return;
    if (unreadable_token_store_) {
        recover_unreadable_token(*unreadable_token_store_);
        return;
    }
    if (make_new_token()) store_token_or_stop();
}

bool TradingTandrel::make_new_token() {
    auto fresh = platform::crypto::random_uuid_v4();
    if (!fresh) {
        log_->error("[ERROR] No se pudo generar el token: fuente aleatoria no disponible");
        return false;
    }
    token = *fresh;
    log_->info("[TOKEN] Nuevo token generado: {}...", first_chars(token, 8));
    return true;
}

void TradingTandrel::store_token_or_stop() {
    const std::string error = credentials_->store_credential("token", token);
    if (error.empty()) return;
    log_->error("[TOKEN] No se pudo guardar el token ({}...): {}", first_chars(token, 8), error);
    token.clear();
    print();
    print("[ERROR] No se pudo guardar tu token.");
    print("   Motivo: " + error);
    print("   Sin guardarlo, el próximo inicio crearía otro token y perderías la vinculación");
    print("   con Telegram. El bot se detiene sin operar.");
    print("   Comprueba que hay espacio en disco y permiso de escritura en");
    print("   " + credentials_->fallback_file().parent_path().string());
    print("   y en " + credentials_->key_file().parent_path().string() + ", y vuelve a iniciarlo.");
    print();
    throw ProcessExit{1};
}

void TradingTandrel::print_unreadable_store_help(const CredentialRead& read) {
    print();
    print(rule());
    print("[WARN] NO SE PUEDE LEER TU TOKEN");
    print(rule());
    std::error_code ec;
    if (!read.unreadable_file.empty()) {
        print("Tu archivo de credenciales existe, pero no se puede descifrar:");
        print("   " + read.unreadable_file.string());
        if (!fs::exists(read.key_file, ec)) {
            print("Falta la clave de este usuario, que debería estar en:");
        } else {
            print("La clave de este usuario no lo abre (es otra clave, o el archivo está dañado):");
        }
        print("   " + read.key_file.string());
        print("Suele pasar cuando la clave se movió o se borró, cuando cambiaron HOME o");
        print("XDG_CONFIG_HOME, o cuando la carpeta TandrelData viene de otro usuario u otro equipo.");
        print("El archivo se conserva tal cual.");
    } else {
        print("El almacén de credenciales del sistema no deja leer tu token.");
        print("   Motivo: " + read.problem);
        print("Suele pasar cuando el llavero del sistema está bloqueado o no responde.");
    }
    print();
    print("El token es permanente: uno nuevo no conserva tu vinculación con Telegram ni tus señales.");
    print("Puedes:");
    if (!read.unreadable_file.empty()) {
        print("   1. Restaurar la clave en su sitio y volver a iniciar el bot");
    } else {
        print("   1. Desbloquear el llavero del sistema y volver a iniciar el bot");
    }
    print(fmt::format("      (escribe {} para salir ahora).", kLeaveWord));
    print("   2. Escribir el token que se te mostró antes (36 caracteres).");
    print(fmt::format("   3. Escribir {} para crear un token nuevo (solo si es tu primera instalación", kNewTokenWord));
    print("      o si has perdido el anterior).");
}

void TradingTandrel::recover_unreadable_token(const CredentialRead& read) {
    print_unreadable_store_help(read);
    while (true) {
        const auto answer =
            prompt_->ask(fmt::format("\nTu token, {} o {}: ", kNewTokenWord, kLeaveWord));
        if (!answer) {
            log_->error("[TOKEN] Sin respuesta en la consola: el inicio se detiene sin crear un token");
            print();
            print("[ERROR] No se puede leer tu token y no hay respuesta en la consola.");
            print("   El bot se detiene sin operar y sin crear un token nuevo. Restaura la clave o");
            print("   inicia el bot en una consola para escribir tu token.");
            print();
            throw ProcessExit{1};
        }
        const std::string word = upper(*answer);
        if (word == kLeaveWord) {
            print("\n[WARN] Saliendo sin cambios: tu archivo de credenciales se conserva.\n");
            throw ProcessExit{0};
        }
        if (word == kNewTokenWord) {
            if (!make_new_token()) return;
            store_token_or_stop();
            print("\n[OK] Token nuevo creado y guardado. Vincúlalo en el bot de Telegram.");
            break;
        }
        if (!has_token_shape(*answer)) {
            print("[ERROR] Eso no es un token: son 36 caracteres como 1a2b3c4d-1111-4222-8333-123456789abc.");
            continue;
        }
        token = *answer;
        log_->info("[TOKEN] Token escrito por el usuario: {}...", first_chars(token, 8));
        store_token_or_stop();
        print("\n[OK] Token guardado. Se comprobará con el servidor al continuar.");
        break;
    }
    if (const fs::path kept = credentials_->kept_unreadable_file(); !kept.empty()) {
        print("   El archivo ilegible se conserva como " + kept.string());
    }
}

void TradingTandrel::tell_token_kept_in_config_file(const fs::path& path) {
    // Also when the rewrite failed: the file on disk still holds the token.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    print();
    print("[WARN] Tu token se guarda en el archivo de configuración, porque el almacén de");
    print("   credenciales no lo aceptó:");
    print("   " + path.string());
    print("   Solo tu usuario puede leer ese archivo. El bot intentará moverlo al almacén en el");
    print("   próximo inicio; no compartas ni copies ese archivo.");
}

}  // namespace tandrel::app
