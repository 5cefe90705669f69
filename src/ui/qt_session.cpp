/*
 * Picks a Qt platform whose display can be reached and runs one QApplication on it. The
 * constructor asks qt_platform_for_session, which tries X first and Wayland second, and throws
 * before creating the application when neither is usable. The choice reaches Qt as a -platform
 * argument. The destructor takes the application down before it gives message handling back to Qt.
 */
#include "ui/qt_session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <xcb/xcb.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QtGlobal>

#include "platform/log.h"

namespace tandrel::ui {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool x_display_answers(const std::string& display) {
    // xcb_connect returns a connection object even when it fails, so the error check decides, and
    // the object has to be disconnected either way.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return ok;
}

bool wayland_socket_exists(const std::string& display) {
    std::filesystem::path socket = display;
    // A relative name such as wayland-0 is looked up under XDG_RUNTIME_DIR; an absolute path is
    // used as it is and needs no runtime directory.
    if (socket.is_relative()) {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        socket = std::filesystem::path(runtime) / display;
    }
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool qt_has_platform_plugin(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms";
    std::error_code ec;
    return std::filesystem::exists(folder / ("libq" + name + ".so"), ec);
}

// Qt's own messages go to the log at debug level; none of them ends the process but qFatal's,
// which the display check keeps from happening.
void route_qt_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static const auto log = platform::get_logger("tandrel.ui");
    if (type == QtFatalMsg) {
        log->critical("[UI] Qt: {}", message.toStdString());
        return;
    }
    log->debug("[UI] Qt: {}", message.toStdString());
}

}  // namespace

std::optional<std::string> qt_platform_for_session() {
    const std::string x_display = environment("DISPLAY");
    if (!x_display.empty() && qt_has_platform_plugin("xcb") && x_display_answers(x_display)) return "xcb";
    const std::string wayland = environment("WAYLAND_DISPLAY");
    if (!wayland.empty() && qt_has_platform_plugin("wayland") && wayland_socket_exists(wayland)) {
        return "wayland";
    }
    return std::nullopt;
}

QtSession::QtSession() {
    const auto platform = qt_platform_for_session();
    if (!platform) throw std::runtime_error("no hay escritorio disponible (DISPLAY / WAYLAND_DISPLAY)");
    if (QApplication::instance()) throw std::runtime_error("ya hay una ventana abierta");
    platform_ = *platform;
    static char program[] = "tandrel";
    static char platform_option[] = "-platform";
    argv_[0] = program;
    argv_[1] = platform_option;
    // QApplication keeps using argc_ and argv_, and this entry points into platform_'s own buffer,
    // so these members must stay unchanged and outlive app_.
    argv_[2] = platform_.data();
    argv_[3] = nullptr;
    // Installed before the application is created, so that Qt's startup messages reach the log
    // too.
    qInstallMessageHandler(route_qt_messages);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
}

QtSession::~QtSession() {
    app_.reset();
    qInstallMessageHandler(nullptr);
}

}  // namespace tandrel::ui
