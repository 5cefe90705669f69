#pragma once
// The signal server's client: one function per endpoint, each sending its body as the endpoint
// table says (URL with the token, time-out, bearer) and reading its answer record. None retries
// and none throws for a failing server; what a status or a missing answer means for the
// operation, and what is logged, stays with the caller.
//
//     server::ServerClient server(http, server_url);
//     const auto answer = server.sync_positions(request, server::SyncForm::poller);
//     if (!answer.ok()) log->error("[SYNC] Error sincronizando posiciones: {}", server::failure_text(answer));
//     const server::SyncCounts counts = answer.data.value_or(server::SyncCounts{});
#include <string>

#include "platform/http_client.h"
#include "server/legacy_requests.h"
#include "server/orphan_requests.h"
#include "server/poller_requests.h"
#include "server/reply.h"
#include "server/session_requests.h"

namespace tandrel::server {

class ServerClient {
public:
    ServerClient(platform::HttpClient& http, std::string base_url);

    const std::string& base_url() const { return base_url_; }

    // --- session: the bearer is the body's token --------------------------------------------
    Answer<RegistrationAnswer> register_client(const FullRegistration& request);
    Answer<RegistrationAnswer> register_client(const AutomaticRegistration& request);
    Answer<RegistrationAnswer> register_client(const InitialRegistration& request);
    Answer<TokenCheckAnswer> verify_token_exists(const TokenCheck& request);
    Reply heartbeat(const Heartbeat& request);
    Reply session_start(const SessionEvent& request);
    Answer<SessionEndAnswer> session_end(const SessionEvent& request);
    Answer<RiskEventAnswer> risk_event(const RiskEvent& request);
    Answer<DailySummaryAnswer> send_daily_summary(const DailySummaryRequest& request);
    // The bearer only when the token is not empty.
    Reply disclaimer_acceptance(const DisclaimerAcceptance& request);

    // --- the poller's ------------------------------------------------------------------------
    Answer<PendingSignals> get_pending_signals(const std::string& token);
    Reply mark_signal_processed(const std::string& token, long long signal_id);
    Answer<RecoveryData> signal_recovery_data(const std::string& token);
    Reply report_execution(const ExecutionReport& request);
    Answer<NoticeAnswer> notify_client(const ClientNotice& request, NoticeBearer bearer);
    Reply update_balance(const BalanceUpdate& request);
    Answer<SyncCounts> sync_positions(const PositionSync& request, SyncForm form);

    // --- the legacy single-signal path's: the bearer is the master token ----------------------
    Answer<LatestSignal> get_latest_signal(const std::string& master_token);
    Reply report_trade(const TradeReport& request);
    Reply report_failed_trade(const FailedTradeReport& request);

    // --- the risk selector's and the orphan monitor's -----------------------------------------
    Reply rs_event(const RsPositionOpened& request);
    Reply rs_event(const RsPositionClosed& request);
    Answer<SlavePositions> get_slave_positions(const std::string& token);
    Answer<OrphanTradeId> orphan_detected(const OrphanDetected& request);
    Answer<OrphanTradeId> orphan_transfer(const OrphanTransfer& request);
    Reply orphan_partial_close(const OrphanPartialClose& request);
    Reply orphan_closed(const OrphanClosed& request);

private:
    Reply post(Endpoint id, const nlohmann::ordered_json& body, const std::string& token = {},
               const CallSettings& settings = {});
    Reply get(Endpoint id, const std::string& token);

    platform::HttpClient& http_;
    std::string base_url_;
};

}  // namespace tandrel::server
