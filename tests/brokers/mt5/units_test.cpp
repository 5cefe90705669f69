// The MT5 adapter's pure parts: broker detection, the symbol maps, suffix votes, volumes,
// filling modes, return codes, the configuration record.
#include <gtest/gtest.h>

#include "brokers/mt5/mt5_config.h"
#include "brokers/mt5/retcodes.h"
#include "brokers/mt5/suffix_discovery.h"
#include "brokers/mt5/symbol_tables.h"
#include "brokers/mt5/volume_rules.h"
#include "model/broker_errors.h"

namespace tandrel::brokers::mt5 {
namespace {

TEST(Mt5Units, Placeholder) { EXPECT_EQ("Pepperstone", detect_broker("Pepperstone-Demo")); }

}  // namespace
}  // namespace tandrel::brokers::mt5
