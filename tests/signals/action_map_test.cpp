#include <gtest/gtest.h>

#include <set>

#include "platform/text.h"
#include "signals/action_map.h"

namespace tandrel::signals {
namespace {

struct MapCase {
    const char* raw;
    const char* internal;
};

class ActionMapTable : public ::testing::TestWithParam<MapCase> {};

TEST_P(ActionMapTable, MapsRawActionInAnyCase) {
    const MapCase c = GetParam();
    EXPECT_EQ(action_text(map_action(c.raw), c.raw), c.internal);
    const std::string lower = platform::lower(c.raw);
    EXPECT_EQ(action_text(map_action(lower), lower), c.internal);
}

INSTANTIATE_TEST_SUITE_P(
    AllRows, ActionMapTable,
    ::testing::Values(MapCase{"BUY", "BUY"}, MapCase{"BUY_NEW", "BUY"}, MapCase{"OPEN_LONG", "BUY"},
                      MapCase{"BUY_INCREASE", "BUY_INCREASE"}, MapCase{"SELL", "SELL"}, MapCase{"SELL_ALL", "SELL"},
                      MapCase{"CLOSE", "SELL"}, MapCase{"CLOSE_LONG", "SELL"}, MapCase{"SELL_PARTIAL", "SELL_PARTIAL"},
                      MapCase{"SHORT", "SHORT"}, MapCase{"SHORT_NEW", "SHORT"}, MapCase{"OPEN_SHORT", "SHORT"},
                      MapCase{"SELL_SHORT", "SHORT"}, MapCase{"COVER", "COVER_SHORT"},
                      MapCase{"COVER_SHORT", "COVER_SHORT"}, MapCase{"CLOSE_SHORT", "COVER_SHORT"},
                      MapCase{"BUY_TO_COVER", "COVER_SHORT"}, MapCase{"COVER_PARTIAL", "COVER_PARTIAL"},
                      MapCase{"UPDATE_TRAILING_STOP", "SKIP_STOP_UPDATE"}, MapCase{"TRAILING_STOP", "SKIP_STOP_UPDATE"},
                      MapCase{"UPDATE_TRAILING_STOPS", "SKIP_STOP_UPDATE"}, MapCase{"UPDATE_STOP", "SKIP_STOP_UPDATE"},
                      MapCase{"MODIFY_STOP", "SKIP_STOP_UPDATE"}, MapCase{"SET_STOP", "SKIP_STOP_UPDATE"},
                      MapCase{"PLACE_LIMIT", "PLACE_LIMIT"}, MapCase{"LIMIT_ORDER", "PLACE_LIMIT"},
                      MapCase{"LIMIT_BUY", "PLACE_LIMIT"}, MapCase{"LIMIT_SELL", "PLACE_LIMIT"},
                      MapCase{"MARKET_ORDER", "SELL"}, MapCase{"MARKET_ORDER_SELL", "SELL"},
                      MapCase{"MARKET_ORDER_BUY", "COVER_SHORT"}, MapCase{"SHADOW_BUY", "SHADOW_BUY"},
                      MapCase{"SHADOW_SHORT", "SHADOW_SHORT"}, MapCase{"RS_CLOSE_ALL", "RS_CLOSE_ALL"},
                      // unlisted actions pass through upper-cased
                      MapCase{"market_lateral", "MARKET_LATERAL"}, MapCase{"close_all", "CLOSE_ALL"},
                      MapCase{"Buy_Partial_Short", "BUY_PARTIAL_SHORT"}, MapCase{"foo", "FOO"}));

TEST(ActionMap, HasThirtyFourDistinctRawActions) {
    std::set<std::string_view> raw;
    for (const auto& [r, i] : ACTION_MAP) raw.insert(r);
    EXPECT_EQ(raw.size(), 34u);
}

struct FailureCase {
    const char* text;
    bool permanent;
};

class PermanentPatterns : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PermanentPatterns, ClassifiesByCaseSensitiveFragment) {
    EXPECT_EQ(is_permanent_failure(GetParam().text), GetParam().permanent) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PermanentPatterns,
    ::testing::Values(FailureCase{"No hay posicion LONG para cerrar", true},
                      FailureCase{"No hay posicion SHORT abierta", true},
                      FailureCase{"Posicion con cantidad 0", true},
                      FailureCase{"Capital insuficiente (disponible: $12.00)", true},
                      FailureCase{"Capital insuficiente para orden limite", true},
                      FailureCase{"Cerrar posicion LONG primero", true}, FailureCase{"Cerrar posicion SHORT", true},
                      FailureCase{"limit_price invalido: 0", true}, FailureCase{"Accion no soportada: FOO", true},
                      FailureCase{"Kelly=0 sin SHORT existente (no es apertura ni cierre)", true},
                      FailureCase{"Account info no disponible", false},
                      FailureCase{"Sin precio válido: broker sin respuesta, o desvío >0.50% vs Master (ver log)", false},
                      FailureCase{"close_position fallido: timeout", false},
                      FailureCase{"Error desconocido en broker", false}, FailureCase{"", false},
                      FailureCase{"no hay posicion", false}, FailureCase{"INVALIDO", false}));

}  // namespace
}  // namespace tandrel::signals
