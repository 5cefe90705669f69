#include "app/update_script_windows.h"

#include <fmt/format.h>

#include "platform/windows1252.h"

namespace tandrel::app {
namespace {

const std::string kRule(60, '=');

// A value for `set "NAME=value"` with delayed expansion off: only "%" is special there.
std::string set_value(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

class Script {
public:
    // One line as cmd must read it.
    Script& line(const std::string& text) {
        text_ += text;
        text_ += "\r\n";
        return *this;
    }
    // An echo of fixed text. With delayed expansion on, a "!" must reach cmd as "^^!".
    Script& echo(const std::string& text) {
        if (text.empty()) return line("echo.");
        std::string escaped;
        for (const char c : text) {
            if (c == '!') escaped += "^^!";
            else escaped += c;
        }
        return line("echo " + escaped);
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace

std::string build_replacement_script(const ReplacementScriptInputs& in) {
    const std::string pid = std::to_string(in.pid);
    Script s;
    s.line("@echo off");
    s.line("setlocal DisableDelayedExpansion");
    s.line("set \"UPDATE_EXE=" + set_value(in.new_executable) + "\"");
    s.line("set \"TARGET_EXE=" + set_value(in.executable) + "\"");
    s.line("set \"UPDATE_DIR=" + set_value(in.new_folder) + "\"");
    s.line("set \"TARGET_DIR=" + set_value(in.executable_folder) + "\"");
    s.line("setlocal EnableDelayedExpansion");
    s.line("chcp 1252 >nul");
    s.line("title Quibex - Actualizando...");
    s.echo(kRule).echo("   QUIBEX TRADING SYSTEMS - ACTUALIZACION").echo(kRule).echo("");
    s.echo("[UPDATE] Esperando a que el bot se cierre (PID: " + pid + ")...");

    // 2. Wait for the client's process to disappear from the task list.
    s.line(":wait_for_bot");
    s.line("tasklist /FI \"PID eq " + pid + "\" /NH 2>nul | find \" " + pid + " \" >nul");
    s.line("if errorlevel 1 goto bot_closed");
    s.line("timeout /t 1 /nobreak >nul");
    s.line("goto wait_for_bot");
    s.line(":bot_closed");
    s.echo("[UPDATE] Bot cerrado correctamente.");
    s.line("timeout /t 2 /nobreak >nul");

    // 3. The new file must be there.
    s.echo("[UPDATE] Verificando archivos...");
    s.line("echo    Origen:  !UPDATE_EXE!");
    s.line("echo    Destino: !TARGET_EXE!");
    s.line("if not exist \"!UPDATE_EXE!\" goto update_missing");

    // 4. Three copy attempts, 3 seconds apart.
    s.echo("[UPDATE] Copiando nuevo ejecutable...");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) s.line("timeout /t 3 /nobreak >nul");
        s.line("copy /Y \"!UPDATE_EXE!\" \"!TARGET_EXE!\" >nul 2>&1");
        s.line("if not errorlevel 1 goto copied");
    }
    s.line("goto copy_failed");

    // 6. to 9. Copied: check, clean up, restart, delete the script.
    s.line(":copied");
    s.echo("[UPDATE] Copia completada!");
    s.echo("[UPDATE] Verificando que el archivo se copio correctamente...");
    s.line("if not exist \"!TARGET_EXE!\" goto target_missing");
    s.echo("[UPDATE] Limpiando archivo temporal...");
    s.line("del /F /Q \"!UPDATE_EXE!\" >nul 2>&1");
    s.echo("[UPDATE] Reiniciando bot en 2 segundos...");
    s.line("timeout /t 2 /nobreak >nul");
    s.line("echo [UPDATE] Ejecutando: !TARGET_EXE!");
    s.line("start \"\" /D \"!TARGET_DIR!\" \"!TARGET_EXE!\"");
    s.echo("");
    s.echo(kRule).echo("[UPDATE] ACTUALIZACION COMPLETADA EXITOSAMENTE!").echo(kRule);
    s.echo("   Esta ventana se cerrara en 5 segundos...");
    s.line("timeout /t 5 /nobreak >nul");
    s.line("(goto) 2>nul & del \"%~f0\" & exit /b 0");

    // 3. (failure) The new file is missing.
    s.line(":update_missing");
    s.echo("[ERROR] No se encontro el archivo de actualizacion!");
    s.line("echo    Archivo esperado: !UPDATE_EXE!");
    s.line("pause");
    s.line("exit /b 1");

    // 5. Three failed copies: the manual steps, both folders opened.
    s.line(":copy_failed");
    s.echo("");
    s.echo(kRule).echo("[ERROR] ACTUALIZACION AUTOMATICA FALLIDA").echo(kRule);
    s.echo("");
    s.echo("La actualizacion no se pudo aplicar automaticamente.");
    s.echo("Hazlo a mano en estos pasos:");
    s.echo("  Se abriran dos ventanas del Explorador: la carpeta ORIGEN (con el nuevo");
    s.echo("  ejecutable) y la carpeta DESTINO (con el ejecutable instalado).");
    s.echo("  1. Copia \"TradingTandrel_UPDATE.exe\" de la carpeta ORIGEN.");
    s.echo("  2. Borra el ejecutable instalado en la carpeta DESTINO.");
    s.echo("  3. Pega el archivo copiado en la carpeta DESTINO, con el nombre del ejecutable borrado.");
    s.echo("  4. Cierra esta ventana y vuelve a iniciar el bot.");
    s.echo("");
    s.line("echo    Origen:  !UPDATE_DIR!");
    s.line("echo    Destino: !TARGET_DIR!");
    s.echo("");
    s.echo("Abriendo carpetas en 3 segundos...");
    s.line("timeout /t 3 /nobreak >nul");
    s.line("start \"\" explorer \"!UPDATE_DIR!\"");
    s.line("start \"\" explorer \"!TARGET_DIR!\"");
    s.line("pause");
    s.line("exit /b 1");

    // 6. (failure) The executable is missing after the copy.
    s.line(":target_missing");
    s.echo("[ERROR] El archivo destino no existe despues de copiar!");
    s.line("pause");
    s.line("exit /b 1");

    return platform::utf8_to_windows1252(s.text());
}

std::string replacement_script_command(const std::string& script_path) {
    return fmt::format("cmd.exe /c start \"QUIBEX UPDATE\" cmd.exe /c \"{}\"", script_path);
}

}  // namespace tandrel::app
