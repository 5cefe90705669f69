// The table of TWS message codes: its order, the class of the codes that decide an order's
// fate, and the reading of codes it does not have.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "tws/message_codes.h"

using namespace tandrel::tws;

namespace {

TEST(MessageCodes, TableIsSortedWithOneRowPerCodeAndAMeaningEach) {
    const auto rows = message_codes();
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].meaning.empty()) << rows[i].code;
        if (i > 0) EXPECT_LT(rows[i - 1].code, rows[i].code) << "row " << i;
        EXPECT_EQ(find_message_code(rows[i].code), &rows[i]);
    }
}

TEST(MessageCodes, ClassOfEachCodeThatDecidesAnOrder) {
    const struct {
        int code;
        MessageClass cls;
    } cases[] = {
        {103, MessageClass::refused},        {110, MessageClass::refused},
        {111, MessageClass::refused},        {200, MessageClass::refused},
        {201, MessageClass::refused},        {202, MessageClass::refused},
        {203, MessageClass::refused},        {321, MessageClass::refused},
        {104, MessageClass::order_kept},     {135, MessageClass::order_kept},
        {161, MessageClass::order_kept},     {10147, MessageClass::order_kept},
        {10148, MessageClass::order_kept},   {399, MessageClass::informational},
        {404, MessageClass::informational},  {434, MessageClass::informational},
        {2104, MessageClass::informational}, {2109, MessageClass::informational},
        {2158, MessageClass::informational}, {10167, MessageClass::informational},
        {10311, MessageClass::informational}, {10349, MessageClass::informational},
        {1100, MessageClass::connectivity},  {1101, MessageClass::connectivity},
        {1102, MessageClass::connectivity},  {1300, MessageClass::connectivity},
        {2103, MessageClass::connectivity},  {2110, MessageClass::connectivity},
        {2157, MessageClass::connectivity},  {502, MessageClass::connectivity},
        {162, MessageClass::market_data},    {354, MessageClass::market_data},
        {10089, MessageClass::market_data},  {10168, MessageClass::market_data},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_message(c.code), c.cls) << c.code << " is " << to_text(classify_message(c.code));
        EXPECT_TRUE(is_known_message(c.code)) << c.code;
    }
}

TEST(MessageCodes, UnknownCodesAreInformationalAndEndNothing) {
    for (const int code : {0, 12345, 99999, -7, 2199}) {
        EXPECT_EQ(find_message_code(code), nullptr) << code;
        EXPECT_EQ(classify_message(code), MessageClass::informational) << code;
        EXPECT_FALSE(ends_request(code)) << code;
    }
    EXPECT_FALSE(is_known_message(12345));
    EXPECT_TRUE(is_known_message(2199));  // the 21xx family of farm and order notices
    EXPECT_TRUE(ends_request(200));
    EXPECT_TRUE(ends_request(162));
    EXPECT_FALSE(ends_request(10167));  // delayed data comes instead
    EXPECT_FALSE(ends_request(161));
}

// PROTOCOL.md carries a copy of the table (class, code, meaning per row): the two must agree.
TEST(MessageCodes, TheCopyInProtocolMdIsTheTable) {
    std::ifstream in(TANDREL_PROTOCOL_MD);
    ASSERT_TRUE(in) << TANDREL_PROTOCOL_MD;
    using Row = std::tuple<std::string, int, std::string>;
    std::set<Row> documented;
    for (std::string line; std::getline(in, line);) {
        std::istringstream cells(line);
        std::string empty, cls, code, meaning;
        if (!std::getline(cells, empty, '|') || !std::getline(cells, cls, '|') || !std::getline(cells, code, '|') ||
            !std::getline(cells, meaning, '|'))
            continue;
        const auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            return t;
        };
        cls = trim(cls);
        code = trim(code);
        if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos) continue;
        documented.insert({cls, std::stoi(code), trim(meaning)});
    }
    std::set<Row> table;
    for (const auto& row : message_codes())
        table.insert({std::string(to_text(row.cls)), row.code, std::string(row.meaning)});
    EXPECT_EQ(documented, table);
}

}  // namespace
