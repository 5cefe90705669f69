#include "app/session_events.h"

#include <exception>

#include "platform/pyformat.h"

namespace tandrel::app {

SessionEvents::SessionEvents(const SessionContext& context) : context_(context) {}

server::SessionEvent SessionEvents::event() const {
    return server::SessionEvent{context_.host.master_token(), context_.current_balance()};
}

void SessionEvents::notify_session_start() {
    const auto& log = context_.log;
    try {
        const server::Reply reply = context_.server().session_start(event());
        if (!reply.answered()) {
            log->warn("[SESSION] Error notificando inicio: {}", no_answer_text(reply));
        } else if (!reply.ok()) {
            log->warn("[SESSION] No se pudo iniciar sesion: {}", reply.status);
        }
    } catch (const std::exception& e) {
        log->warn("[SESSION] Error notificando inicio: {}", e.what());
    }
}

void SessionEvents::notify_session_end() {
    const auto& log = context_.log;
    try {
        const auto answer = context_.server().session_end(event());
        if (!answer.answered()) {
            log->warn("[SESSION] Error notificando fin: {}", no_answer_text(answer));
            return;
        }
        if (!answer.ok()) {
            log->warn("[SESSION] No se pudo cerrar sesion: {}", answer.status);
            return;
        }
        if (!answer.data) {
            log->warn("[SESSION] Error notificando fin: answer is not JSON: {}", clip(answer.body, 200));
            return;
        }
        log->info("[SESSION] Sesion cerrada - PnL verificado: ${}", platform::pyfmt(answer.data->verified_pnl, ".2f"));
    } catch (const std::exception& e) {
        log->warn("[SESSION] Error notificando fin: {}", e.what());
    }
}

void SessionEvents::on_new_trading_day(const std::string& date) {
    try {
        const server::Reply reply = context_.server().session_start(event());
        if (!reply.ok()) {
            context_.log->debug("[SESSION] Session start of {} not confirmed: {}", date,
                                reply.answered() ? std::to_string(reply.status) : no_answer_text(reply));
        }
    } catch (const std::exception& e) {
        context_.log->debug("[SESSION] Session start of {} failed: {}", date, e.what());
    }
}

}  // namespace tandrel::app
