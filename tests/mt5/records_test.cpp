// Reading the terminal's records: each row is one answer and what must come out of it.
#include <gtest/gtest.h>

#include "mt5/terminal_records.h"

namespace tandrel::mt5 {
namespace {

using nlohmann::json;

struct Row {
    const char* what;
    json answer;
    double volume;
    long long ticket;
    std::size_t problems;
};

TEST(Mt5Records, PositionFieldsTakeDefaultsWhenTheyDoNotRead) {
    const Row rows[] = {
        {"all there", json{{"ticket", 5}, {"volume", 1.5}}, 1.5, 5, 13},
        {"volume a text", json{{"ticket", 5}, {"volume", "1.5"}}, 0.0, 5, 14},
        {"ticket a fraction", json{{"ticket", 5.5}, {"volume", 2}}, 2.0, 0, 14},
        {"ticket a whole float", json{{"ticket", 6.0}, {"volume", 2}}, 2.0, 6, 13},
        {"ticket too big", json{{"ticket", 1e300}, {"volume", 2}}, 2.0, 0, 14},
        {"nulls", json{{"ticket", nullptr}, {"volume", nullptr}}, 0.0, 0, 15},
        {"not an object", json::array({1, 2}), 0.0, 0, 1},
        {"a text", json("garbage"), 0.0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Problems problems;
        const Position p = read_position(row.answer, problems);
        EXPECT_DOUBLE_EQ(row.volume, p.volume);
        EXPECT_EQ(row.ticket, p.ticket);
        EXPECT_EQ(row.problems, problems.size());
        EXPECT_EQ("", p.symbol);
    }
}

TEST(Mt5Records, LastErrorIsACodeAndAText) {
    Problems problems;
    EXPECT_EQ(-10004, read_last_error(json::array({-10004, "No IPC connection"}), problems).code);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(-1, read_last_error(json::array({"x", 1}), problems).code);
    EXPECT_EQ(-1, read_last_error(json{{"code", 1}}, problems).code);
    EXPECT_EQ(2u, problems.size());
}

TEST(Mt5Records, ATradeRequestCarriesItsTextsOnlyWhenSet) {
    TradeRequest r;
    r.action = 1;
    r.volume = 0.5;
    const json j = to_json(r);
    EXPECT_FALSE(j.contains("symbol"));
    EXPECT_FALSE(j.contains("comment"));
    EXPECT_EQ(1, j["action"]);
    r.symbol = "EURUSD";
    r.comment = "QUIBEX SELL";
    EXPECT_EQ("QUIBEX SELL", to_json(r)["comment"]);
}

}  // namespace
}  // namespace tandrel::mt5
