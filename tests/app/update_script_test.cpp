// The Windows replacement script's text ("update_tandrel.bat") and the command that starts it.
// Running it is the Windows build's test; here its bytes are checked line by line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/update_script_windows.h"

namespace tandrel::app {
namespace {

ReplacementScriptInputs inputs() {
    ReplacementScriptInputs in;
    in.executable = "C:\\TRADIN~1\\TRADIN~1.EXE";
    in.new_executable = "C:\\Users\\JOS~1\\AppData\\Local\\Temp\\TRADIN~2.EXE";
    in.new_folder = "C:\\Users\\JOS~1\\AppData\\Local\\Temp";
    in.executable_folder = "C:\\TRADIN~1";
    in.pid = 4242;
    return in;
}

std::vector<std::string> lines_of(const std::string& script) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < script.size()) {
        const std::size_t end = script.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a line without CRLF at " << start;
        if (end == std::string::npos) break;
        lines.push_back(script.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line) return i;
    }
    ADD_FAILURE() << "missing line: " << line;
    return lines.size();
}

TEST(ReplacementScript, EveryLineEndsInCrlfAndTheStepsComeInOrder) {
    const auto lines = lines_of(build_replacement_script(inputs()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "@echo off");
    const std::string rule(60, '=');
    std::size_t at = index_of(lines, "setlocal EnableDelayedExpansion");
    at = index_of(lines, "chcp 1252 >nul", at);
    at = index_of(lines, "title Quibex - Actualizando...", at);
    at = index_of(lines, "echo " + rule, at);
    at = index_of(lines, "echo    QUIBEX TRADING SYSTEMS - ACTUALIZACION", at);
    at = index_of(lines, "echo [UPDATE] Esperando a que el bot se cierre (PID: 4242)...", at);
    at = index_of(lines, "tasklist /FI \"PID eq 4242\" /NH 2>nul | find \" 4242 \" >nul", at);
    at = index_of(lines, "timeout /t 1 /nobreak >nul", at);
    at = index_of(lines, "echo [UPDATE] Bot cerrado correctamente.", at);
    at = index_of(lines, "timeout /t 2 /nobreak >nul", at);
    at = index_of(lines, "echo [UPDATE] Verificando archivos...", at);
    at = index_of(lines, "echo    Origen:  !UPDATE_EXE!", at);
    at = index_of(lines, "echo    Destino: !TARGET_EXE!", at);
    at = index_of(lines, "if not exist \"!UPDATE_EXE!\" goto update_missing", at);
    at = index_of(lines, "echo [UPDATE] Copiando nuevo ejecutable...", at);
    at = index_of(lines, ":copied", at);
    at = index_of(lines, "echo [UPDATE] Copia completada^^!", at);
    at = index_of(lines, "echo [UPDATE] Verificando que el archivo se copio correctamente...", at);
    at = index_of(lines, "if not exist \"!TARGET_EXE!\" goto target_missing", at);
    at = index_of(lines, "echo [UPDATE] Limpiando archivo temporal...", at);
    at = index_of(lines, "del /F /Q \"!UPDATE_EXE!\" >nul 2>&1", at);
    at = index_of(lines, "echo [UPDATE] Reiniciando bot en 2 segundos...", at);
    at = index_of(lines, "echo [UPDATE] Ejecutando: !TARGET_EXE!", at);
    at = index_of(lines, "start \"\" /D \"!TARGET_DIR!\" \"!TARGET_EXE!\"", at);
    at = index_of(lines, "echo [UPDATE] ACTUALIZACION COMPLETADA EXITOSAMENTE^^!", at);
    at = index_of(lines, "echo    Esta ventana se cerrara en 5 segundos...", at);
    at = index_of(lines, "timeout /t 5 /nobreak >nul", at);
    index_of(lines, "(goto) 2>nul & del \"%~f0\" & exit /b 0", at);
}

TEST(ReplacementScript, CopiesThreeTimesThreeSecondsApartThenShowsTheManualSteps) {
    const auto lines = lines_of(build_replacement_script(inputs()));
    const std::string copy = "copy /Y \"!UPDATE_EXE!\" \"!TARGET_EXE!\" >nul 2>&1";
    std::size_t at = index_of(lines, "echo [UPDATE] Copiando nuevo ejecutable...");
    at = index_of(lines, copy, at);
    EXPECT_EQ(lines[at + 1], "if not errorlevel 1 goto copied");
    EXPECT_EQ(lines[at + 2], "timeout /t 3 /nobreak >nul");
    EXPECT_EQ(lines[at + 3], copy);
    EXPECT_EQ(lines[at + 4], "if not errorlevel 1 goto copied");
    EXPECT_EQ(lines[at + 5], "timeout /t 3 /nobreak >nul");
    EXPECT_EQ(lines[at + 6], copy);
    EXPECT_EQ(lines[at + 7], "if not errorlevel 1 goto copied");
    EXPECT_EQ(lines[at + 8], "goto copy_failed");

    at = index_of(lines, ":copy_failed");
    at = index_of(lines, "echo [ERROR] ACTUALIZACION AUTOMATICA FALLIDA", at);
    at = index_of(lines, "echo   1. Copia \"TradingTandrel_UPDATE.exe\" de la carpeta ORIGEN.", at);
    at = index_of(lines, "echo Abriendo carpetas en 3 segundos...", at);
    at = index_of(lines, "timeout /t 3 /nobreak >nul", at);
    at = index_of(lines, "start \"\" explorer \"!UPDATE_DIR!\"", at);
    at = index_of(lines, "start \"\" explorer \"!TARGET_DIR!\"", at);
    at = index_of(lines, "pause", at);
    EXPECT_EQ(lines[at + 1], "exit /b 1");

    at = index_of(lines, ":update_missing");
    EXPECT_EQ(lines[at + 1], "echo [ERROR] No se encontro el archivo de actualizacion^^!");
    EXPECT_EQ(lines[at + 2], "echo    Archivo esperado: !UPDATE_EXE!");
    EXPECT_EQ(lines[at + 3], "pause");
    EXPECT_EQ(lines[at + 4], "exit /b 1");
    at = index_of(lines, ":target_missing");
    EXPECT_EQ(lines[at + 1], "echo [ERROR] El archivo destino no existe despues de copiar^^!");
    EXPECT_EQ(lines[at + 3], "exit /b 1");
}

TEST(ReplacementScript, PathsAreSetBeforeDelayedExpansionAndWrittenInWindows1252) {
    ReplacementScriptInputs in = inputs();
    in.executable = "C:\\Program Files (x86)\\R&D 100%!\\Tandrel\xc3\xa9.exe";  // "...Tandrelé.exe"
    in.executable_folder = "C:\\Program Files (x86)\\R&D 100%!";
    const std::string script = build_replacement_script(in);
    const auto lines = lines_of(script);
    const std::size_t set_target = index_of(lines, "set \"TARGET_EXE=C:\\Program Files (x86)\\R&D 100%%!\\Tandrel\xe9.exe\"");
    const std::size_t disable = index_of(lines, "setlocal DisableDelayedExpansion");
    const std::size_t enable = index_of(lines, "setlocal EnableDelayedExpansion");
    EXPECT_LT(disable, set_target);
    EXPECT_LT(set_target, enable);
    // The path appears nowhere else: every other use goes through the variable.
    std::size_t count = 0;
    for (std::size_t p = script.find("R&D"); p != std::string::npos; p = script.find("R&D", p + 1)) ++count;
    EXPECT_EQ(count, 2u);  // TARGET_EXE and TARGET_DIR
    EXPECT_EQ(script.find("\xc3\xa9"), std::string::npos) << "UTF-8 left in the script";
}

TEST(ReplacementScript, StartsInItsOwnConsoleTitledQuibexUpdate) {
    EXPECT_EQ(replacement_script_command("C:\\Temp\\update_tandrel.bat"),
              "cmd.exe /c start \"QUIBEX UPDATE\" cmd.exe /c \"C:\\Temp\\update_tandrel.bat\"");
    EXPECT_STREQ(kReplacementScriptName, "update_tandrel.bat");
}

}  // namespace
}  // namespace tandrel::app
