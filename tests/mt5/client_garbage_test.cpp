// Outside input never crashes the client: a bridge that prints garbage, answers out of turn,
// leaves fields out, sends wrong types, goes silent or dies. Each row is one way of misbehaving.
#include <gtest/gtest.h>

#include "mt5/terminal_client.h"

namespace tandrel::mt5 {
namespace {

TerminalClientSettings fake(const std::string& mode) {
    TerminalClientSettings s;
    s.bridge_script = TANDREL_MT5_FAKE_BRIDGE;
    s.environment["TANDREL_FAKE_BRIDGE_MODE"] = mode;
    s.call_timeout = std::chrono::milliseconds(400);
    s.start_timeout = std::chrono::milliseconds(1000);
    s.max_answer_length = 1000;
    return s;
}

TradeRequest buy() {
    TradeRequest r;
    r.action = 1;
    r.symbol = "X";
    r.volume = 1;
    return r;
}

struct Row {
    const char* mode;
    CallFailure account;   // of account_info
    SendStatus send;       // of order_send
    bool restarts;         // the next call needs a new bridge
};

TEST(Mt5ClientGarbage, EveryMisbehaviourEndsInAKnownKind) {
    const Row rows[] = {
        {"", CallFailure::none, SendStatus::answered, false},
        {"not_json", CallFailure::none, SendStatus::answered, false},
        {"binary", CallFailure::none, SendStatus::answered, false},
        {"wrong_id", CallFailure::none, SendStatus::answered, false},
        {"wrong_types", CallFailure::none, SendStatus::answered, false},
        {"missing_fields", CallFailure::none, SendStatus::answered, false},
        {"retcode_text", CallFailure::none, SendStatus::outcome_unknown, false},
        {"no_ok", CallFailure::bad_answer, SendStatus::outcome_unknown, false},
        {"error_kind", CallFailure::package_error, SendStatus::outcome_unknown, false},
        {"refused", CallFailure::refused, SendStatus::not_sent, false},
        {"silent", CallFailure::timed_out, SendStatus::outcome_unknown, true},
        {"exit", CallFailure::bridge_died, SendStatus::outcome_unknown, true},
        {"huge", CallFailure::bad_answer, SendStatus::outcome_unknown, true},
        {"no_hello", CallFailure::bridge_unavailable, SendStatus::not_sent, false},
        {"package_missing", CallFailure::bridge_unavailable, SendStatus::not_sent, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("mode '") + row.mode + "'");
        TerminalClient client(fake(row.mode));
        const auto account = client.account_info();
        EXPECT_EQ(row.account, account.failure) << to_string(account.failure) << ": " << account.detail;
        const int starts = client.bridge_starts();
        const auto sent = client.order_send(buy());
        EXPECT_EQ(row.send, sent.status) << to_string(sent.status) << ": " << sent.detail;
        if (row.account != CallFailure::bridge_unavailable) {
            EXPECT_EQ(row.restarts ? starts + 1 : starts, client.bridge_starts());
        }
    }
}

TEST(Mt5ClientGarbage, WrongTypesTakeTheDefaults) {
    TerminalClient client(fake("wrong_types"));
    const auto account = client.account_info();
    ASSERT_TRUE(account.ok());
    EXPECT_EQ(0, account.value->login);
    EXPECT_EQ(0.0, account.value->balance);
    EXPECT_EQ("", account.value->server);
    EXPECT_EQ(0, account.value->leverage);
    EXPECT_EQ("USD", account.value->currency);
    EXPECT_EQ(10.0, account.value->equity);
}

TEST(Mt5ClientGarbage, AListAnswerThatIsNoListIsUnreadable) {
    TerminalClient client(fake("result_not_list"));
    EXPECT_EQ(CallFailure::bad_answer, client.positions_get().failure);
}

}  // namespace
}  // namespace tandrel::mt5
