#pragma once
// Server versions of the TWS API and the features that depend on them.
//
// The client asks for versions kMinServerVersion..kMaxServerVersion. The maximum stays below
// the versions that move messages to protobuf, so every message keeps its text encoding.
// Every field whose presence depends on the version names its feature here, and encoders and
// decoders ask a ServerFeatures object (built once per connection) instead of comparing numbers.
#include <array>
#include <cstddef>

namespace tandrel::tws {

inline constexpr int kMinServerVersion = 163;  // fractional sizes as decimals
inline constexpr int kMaxServerVersion = 193;  // below 201, where protobuf starts

enum class Feature : std::size_t {
    size_rules,                    // contract details: minSize/sizeIncrement, no version field
    historical_schedule,           // whatToShow "SCHEDULE"
    advanced_order_reject,         // error: advanced reject JSON; order: advancedErrorOverride
    manual_order_time,             // order and cancel: manualOrderTime
    peg_best_peg_mid_offsets,      // order and open order: PEG BEST / PEG MID offsets
    bond_issuer_id,                // contract details request: issuerId
    fa_profile_desupport,          // order and open order: faProfile field dropped
    pending_price_revision,        // execution: pendingPriceRevision
    fund_data_fields,              // contract details of funds
    last_trade_date,               // contract details: lastTradeDate
    customer_account,              // order and open order: customerAccount
    professional_customer,         // order and open order: professionalCustomer
    bond_accrued_interest,         // open order: bondAccruedInterest
    ineligibility_reasons,         // contract details: ineligibility reasons
    rfq_fields,                    // order and cancel: two RFQ fields (removed again by undo_rfq_fields)
    include_overnight,             // order and open order: includeOvernight
    undo_rfq_fields,
    perm_id_as_long,               // permId may exceed 32 bits
    cme_tagging_fields,            // order and cancels: manualOrderIndicator, extOperator; no version on cancels
    cme_tagging_fields_in_open_order,
    count_
};

// Server version that introduced each feature, indexed by Feature.
inline constexpr std::array<int, static_cast<std::size_t>(Feature::count_)> kFeatureVersion = {
    164,  // size_rules
    165,  // historical_schedule
    166,  // advanced_order_reject
    169,  // manual_order_time
    170,  // peg_best_peg_mid_offsets
    176,  // bond_issuer_id
    177,  // fa_profile_desupport
    178,  // pending_price_revision
    179,  // fund_data_fields
    182,  // last_trade_date
    183,  // customer_account
    184,  // professional_customer
    185,  // bond_accrued_interest
    186,  // ineligibility_reasons
    187,  // rfq_fields
    189,  // include_overnight
    190,  // undo_rfq_fields
    191,  // perm_id_as_long
    192,  // cme_tagging_fields
    193,  // cme_tagging_fields_in_open_order
};

constexpr int feature_version(Feature f) { return kFeatureVersion[static_cast<std::size_t>(f)]; }

// The features in force at one negotiated server version.
class ServerFeatures {
public:
    constexpr explicit ServerFeatures(int server_version = kMaxServerVersion)
        : version_(server_version) {}

    constexpr int version() const { return version_; }
    constexpr bool has(Feature f) const { return version_ >= feature_version(f); }
    // The two RFQ fields were sent only by the versions between their introduction and removal.
    constexpr bool sends_rfq_fields() const {
        return has(Feature::rfq_fields) && !has(Feature::undo_rfq_fields);
    }

private:
    int version_;
};

}  // namespace tandrel::tws
