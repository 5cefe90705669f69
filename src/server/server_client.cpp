#include "server/server_client.h"

namespace tandrel::server {

using nlohmann::ordered_json;

namespace {
CallSettings bearer_of(const std::string& token) { return CallSettings{token, std::nullopt}; }
}  // namespace

ServerClient::ServerClient(platform::HttpClient& http, std::string base_url)
    : http_(http), base_url_(std::move(base_url)) {}

Reply ServerClient::post(Endpoint id, const ordered_json& body, const std::string& token,
                         const CallSettings& settings) {
    return call_endpoint(http_, id, endpoint_url(base_url_, id, token), &body, settings);
}

Reply ServerClient::get(Endpoint id, const std::string& token) {
    return call_endpoint(http_, id, endpoint_url(base_url_, id, token), nullptr);
}

// --- session ---------------------------------------------------------------------------------

Answer<RegistrationAnswer> ServerClient::register_client(const FullRegistration& request) {
    return answer_of<RegistrationAnswer>(
        post(Endpoint::register_client, registration_body(request), {}, bearer_of(request.token)), read_registration);
}

Answer<RegistrationAnswer> ServerClient::register_client(const AutomaticRegistration& request) {
    return answer_of<RegistrationAnswer>(
        post(Endpoint::register_client, registration_body(request), {}, bearer_of(request.token)), read_registration);
}

Answer<RegistrationAnswer> ServerClient::register_client(const InitialRegistration& request) {
    return answer_of<RegistrationAnswer>(
        post(Endpoint::register_client, registration_body(request), {}, bearer_of(request.token)), read_registration);
}

Answer<TokenCheckAnswer> ServerClient::verify_token_exists(const TokenCheck& request) {
    return answer_of<TokenCheckAnswer>(
        call_endpoint(http_, Endpoint::verify_token_exists, token_check_url(base_url_, request), nullptr),
        read_token_check);
}

Reply ServerClient::heartbeat(const Heartbeat& request) {
    return post(Endpoint::heartbeat, heartbeat_body(request), {}, bearer_of(request.token));
}

Reply ServerClient::session_start(const SessionEvent& request) {
    return post(Endpoint::session_start, session_event_body(request), {}, bearer_of(request.token));
}

Answer<SessionEndAnswer> ServerClient::session_end(const SessionEvent& request) {
    return answer_of<SessionEndAnswer>(
        post(Endpoint::session_end, session_event_body(request), {}, bearer_of(request.token)), read_session_end);
}

Answer<RiskEventAnswer> ServerClient::risk_event(const RiskEvent& request) {
    return answer_of<RiskEventAnswer>(
        post(Endpoint::risk_event, risk_event_body(request), {}, bearer_of(request.token)), read_risk_event);
}

Answer<DailySummaryAnswer> ServerClient::send_daily_summary(const DailySummaryRequest& request) {
    return answer_of<DailySummaryAnswer>(
        post(Endpoint::send_daily_summary, daily_summary_body(request), {}, bearer_of(request.token)),
        read_daily_summary);
}

Reply ServerClient::disclaimer_acceptance(const DisclaimerAcceptance& request) {
    CallSettings settings;
    if (!request.token.empty()) settings.bearer = request.token;
    return post(Endpoint::disclaimer_acceptance, disclaimer_body(request), {}, settings);
}

// --- the poller's ----------------------------------------------------------------------------

Answer<PendingSignals> ServerClient::get_pending_signals(const std::string& token) {
    return answer_of<PendingSignals>(get(Endpoint::get_pending_signals, token), read_pending_signals);
}

Reply ServerClient::mark_signal_processed(const std::string& token, long long signal_id) {
    return post(Endpoint::mark_signal_processed, mark_signal_body(signal_id), token);
}

Answer<RecoveryData> ServerClient::signal_recovery_data(const std::string& token) {
    return answer_of<RecoveryData>(get(Endpoint::signal_recovery_data, token), read_recovery_data);
}

Reply ServerClient::report_execution(const ExecutionReport& request) {
    return post(Endpoint::report_execution, report_execution_body(request));
}

Answer<NoticeAnswer> ServerClient::notify_client(const ClientNotice& request, NoticeBearer bearer) {
    CallSettings settings;
    if (bearer == NoticeBearer::token) settings.bearer = request.token;
    return answer_of<NoticeAnswer>(post(Endpoint::notify_client, notify_client_body(request), {}, settings),
                                   read_notice);
}

Reply ServerClient::update_balance(const BalanceUpdate& request) {
    return post(Endpoint::update_balance, update_balance_body(request));
}

Answer<SyncCounts> ServerClient::sync_positions(const PositionSync& request, SyncForm form) {
    CallSettings settings;
    if (form == SyncForm::single_adapter_startup) settings.bearer = request.token;
    if (form == SyncForm::multi_broker_startup) settings.timeout = kSyncPositionsStartupTimeout;
    return answer_of<SyncCounts>(post(Endpoint::sync_positions, sync_positions_body(request), {}, settings),
                                 read_sync_counts);
}

// --- the risk selector's and the orphan monitor's --------------------------------------------

Answer<LatestSignal> ServerClient::get_latest_signal(const std::string& master_token) {
    const CallSettings settings = bearer_of(master_token);
    return answer_of<LatestSignal>(
        call_endpoint(http_, Endpoint::get_latest_signal, endpoint_url(base_url_, Endpoint::get_latest_signal),
                      nullptr, settings),
        read_latest_signal);
}

Reply ServerClient::report_trade(const TradeReport& request) {
    return post(Endpoint::report_trade, report_trade_body(request), {}, bearer_of(request.token));
}

Reply ServerClient::report_failed_trade(const FailedTradeReport& request) {
    return post(Endpoint::report_failed_trade, report_failed_trade_body(request), {}, bearer_of(request.token));
}

Reply ServerClient::rs_event(const RsPositionOpened& request) {
    return post(Endpoint::rs_event, rs_event_body(request));
}

Reply ServerClient::rs_event(const RsPositionClosed& request) {
    return post(Endpoint::rs_event, rs_event_body(request));
}

Answer<SlavePositions> ServerClient::get_slave_positions(const std::string& token) {
    return answer_of<SlavePositions>(get(Endpoint::get_slave_positions, token), read_slave_positions);
}

Answer<OrphanTradeId> ServerClient::orphan_detected(const OrphanDetected& request) {
    return answer_of<OrphanTradeId>(post(Endpoint::orphan_detected, orphan_detected_body(request)),
                                    read_orphan_trade_id);
}

Answer<OrphanTradeId> ServerClient::orphan_transfer(const OrphanTransfer& request) {
    return answer_of<OrphanTradeId>(post(Endpoint::orphan_transfer, orphan_transfer_body(request)),
                                    read_orphan_trade_id);
}

Reply ServerClient::orphan_partial_close(const OrphanPartialClose& request) {
    return post(Endpoint::orphan_partial_close, orphan_partial_close_body(request));
}

Reply ServerClient::orphan_closed(const OrphanClosed& request) {
    return post(Endpoint::orphan_closed, orphan_closed_body(request));
}

}  // namespace tandrel::server
