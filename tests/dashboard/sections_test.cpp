// The sections' rules: differences between the client's positions and the server's view, and a
// signal's outcome from its orders.
#include <gtest/gtest.h>

#include "dashboard/journal_signals.h"
#include "dashboard/sections.h"
#include "model/trading_types.h"

namespace tandrel::dashboard {
namespace {

using nlohmann::json;

TEST(PositionsSection, MarksRowsWhereTheServerSeesOtherwise) {
    ServerTraffic::Facts f;
    f.positions = json::array({{{"symbol", "AAPL"}, {"quantity", 26.0}, {"broker", "ibkr"}},
                               {{"symbol", "MSFT"}, {"quantity", 4.0}, {"broker", "ibkr"}},
                               {{"symbol", "TSLA"}, {"quantity", -3.0}, {"broker", "ibkr"}}});
    f.server_view_time = platform::WallTime{};
    f.server_positions = json::array({{{"symbol", "AAPL"}, {"quantity", 26.0}, {"direction", "LONG"}},
                                      {{"symbol", "MSFT"}, {"quantity", 5.0}, {"direction", "LONG"}},
                                      {{"symbol", "TSLA"}, {"quantity", 3.0}, {"direction", "SHORT"}},
                                      {{"symbol", "NVDA"}, {"quantity", 2.0}, {"direction", "LONG"}}});
    const json rows = positions_section(f)["rows"];
    std::map<std::string, bool> differs;
    for (const json& r : rows) differs[r["symbol"]] = r["differs"];
    const std::map<std::string, bool> expected = {{"AAPL", false}, {"MSFT", true}, {"TSLA", false}, {"NVDA", true}};
    EXPECT_EQ(differs, expected) << rows.dump();
}

TEST(PositionsSection, WithoutAServerViewNothingIsMarked) {
    ServerTraffic::Facts f;
    f.positions = json::array({{{"symbol", "AAPL"}, {"quantity", 26.0}}});
    const json rows = positions_section(f)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0]["differs"].get<bool>());
    EXPECT_TRUE(rows[0]["server_quantity"].is_null());
}

journal::InstructionState order(long long id, std::string broker, std::optional<journal::OutcomeKind> kind,
                                platform::WallTime time) {
    journal::InstructionState s;
    s.signal_id = id;
    s.broker = broker;
    s.order_ref = "tdl-" + std::to_string(id) + "-" + broker;
    journal::InstructionRecord i;
    i.signal_id = id;
    i.broker = broker;
    i.symbol = "AAPL";
    i.quantity = 10;
    i.time = time;
    i.signal_action = "BUY";
    s.instruction = i;
    if (kind) {
        journal::OutcomeRecord o;
        o.kind = *kind;
        o.filled_quantity = *kind == journal::OutcomeKind::executed ? 10 : 0;
        s.outcome = o;
    }
    s.last_activity = time;
    return s;
}

TEST(SignalsOfDay, TheOutcomeFollowsTheOrdersAndOnlyTodayCounts) {
    using journal::OutcomeKind;
    const platform::WallTime now = *platform::parse_iso8601_with_offset("2026-12-18T15:00:00-05:00");
    const platform::WallTime earlier = now - std::chrono::hours(2);
    const platform::WallTime yesterday = now - std::chrono::hours(24);
    const std::vector<journal::InstructionState> states = {
        order(1, "ibkr", OutcomeKind::executed, earlier),
        order(2, "ibkr", OutcomeKind::executed, earlier), order(2, "mt5", OutcomeKind::refused, earlier),
        order(3, "ibkr", std::nullopt, earlier),
        order(4, "ibkr", OutcomeKind::unknown, earlier), order(4, "mt5", OutcomeKind::executed, earlier),
        order(5, "ibkr", OutcomeKind::executed, yesterday),
    };
    const json signals = signals_of_day(states, now);
    std::map<long long, std::string> outcomes;
    for (const json& s : signals) outcomes[s["signal_id"]] = s["outcome"];
    const std::map<long long, std::string> expected = {{1, "executed"}, {2, "mixed"}, {3, "pending"}, {4, "unknown"}};
    EXPECT_EQ(outcomes, expected) << signals.dump();
}

}  // namespace
}  // namespace tandrel::dashboard
