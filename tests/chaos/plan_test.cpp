// The master's session drawn from a seed: the same seed gives the same session, and every
// signal is one the master could send from its own book.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "chaos/fault_kinds.h"
#include "chaos/plan.h"

namespace tandrel::chaos {
namespace {

PlanOptions options(std::uint64_t seed, int signals) {
    PlanOptions o;
    o.seed = seed;
    o.signals = signals;
    o.market = default_market();
    for (std::size_t i = 0; i < fault_kinds().size(); ++i) o.fault_kinds.push_back(i);
    return o;
}

Json as_json(const Plan& p) {
    Json out = Json::array();
    for (const auto& w : p.waves) {
        Json wave{{"prices", w.prices}, {"signals", Json::array()}, {"faults", Json::array()}};
        for (const auto& s : w.signals) wave["signals"].push_back(s.body);
        for (const auto& f : w.faults) wave["faults"].push_back(Json{f.kind, f.delay_s, f.seed});
        out.push_back(wave);
    }
    return out;
}

TEST(ChaosPlan, TheSameSeedGivesTheSameSessionAndAnotherSeedAnother) {
    EXPECT_EQ(as_json(make_plan(options(7, 120))), as_json(make_plan(options(7, 120))));
    EXPECT_NE(as_json(make_plan(options(7, 120))), as_json(make_plan(options(8, 120))));
}

TEST(ChaosPlan, EverySignalFollowsTheMastersBook) {
    for (std::uint64_t seed : {1, 2, 3, 42, 500}) {
        const Plan plan = make_plan(options(seed, 500));
        EXPECT_EQ(plan.signal_count(), 500u) << seed;
        std::map<std::string, int> book;  // +1 long, -1 short, 0 flat
        std::set<long long> ids;
        std::set<std::string> kinds;
        for (const auto& w : plan.waves) {
            std::set<std::string> symbols;
            for (const auto& s : w.signals) {
                EXPECT_TRUE(ids.insert(s.id).second) << "id used twice: " << s.id;
                EXPECT_TRUE(symbols.insert(s.symbol).second) << "two signals of " << s.symbol << " in one wave";
                EXPECT_EQ(s.body.value("id", 0LL), s.id);
                kinds.insert(s.kind);
                int& b = book[s.symbol];
                switch (s.effect) {
                    case Effect::opens_long: EXPECT_EQ(b, 0) << s.body.dump(); b = 1; break;
                    case Effect::opens_short: EXPECT_EQ(b, 0) << s.body.dump(); b = -1; break;
                    case Effect::adds_long:
                    case Effect::reduces_long:
                    case Effect::limit_buy: EXPECT_EQ(b, 1) << s.body.dump(); break;
                    case Effect::closes_long: EXPECT_EQ(b, 1) << s.body.dump(); b = 0; break;
                    case Effect::reduces_short: EXPECT_EQ(b, -1) << s.body.dump(); break;
                    case Effect::closes_short: EXPECT_EQ(b, -1) << s.body.dump(); b = 0; break;
                    case Effect::close_all:
                        EXPECT_EQ(w.signals.size(), 1u) << "a close-all shares its wave";
                        for (auto& [sym, q] : book) q = 0;
                        break;
                    case Effect::none: EXPECT_NE(b, 0) << s.body.dump(); break;
                }
            }
        }
        // A long session holds every kind of signal.
        EXPECT_EQ(kinds, (std::set<std::string>{"buy", "short", "buy_increase", "sell_partial", "sell", "limit_buy",
                                                "cover_partial", "cover", "update_stop", "close_all"}))
            << seed;
    }
}

TEST(ChaosPlan, FaultsComeOnlyFromTheKindsGiven) {
    PlanOptions o = options(3, 200);
    o.fault_kinds = {*fault_kind_index("client-kill")};
    o.fault_rate = 1.0;
    const Plan plan = make_plan(o);
    for (const auto& w : plan.waves) {
        ASSERT_EQ(w.faults.size(), 1u);
        EXPECT_EQ(w.faults[0].kind, *fault_kind_index("client-kill"));
    }
    o.fault_kinds.clear();
    for (const auto& w : make_plan(o).waves) EXPECT_TRUE(w.faults.empty());
}

}  // namespace
}  // namespace tandrel::chaos
