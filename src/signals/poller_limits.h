#pragma once
// The poller's own sizing limits and price guards.

namespace tandrel::signals {

// Share of the capital that the Kelly fallback sizes from.
inline constexpr double MAX_POSITION_PCT = 0.3;
// Largest accepted difference between the broker's quote and the master's price (0.5 %).
inline constexpr double MAX_PRICE_DRIFT_PCT = 0.005;
// Beyond this drift the broker's quote and the master's price cannot be the same instrument's
// price: the broker trades a stand-in priced on another scale (MT5 maps SPY to the US500 index
// CFD, ten times its price) or its feed is broken. Sizing at the master's price would then buy
// the stand-in's units in the master's count.
inline constexpr double MAX_SAME_INSTRUMENT_DRIFT_PCT = 0.5;
// Per-broker fill deviation above which the slippage log warns (0.15 %).
inline constexpr double MAX_BROKER_DEVIATION_PCT = 0.0015;
// A BUY with a Kelly fraction at or below this and no capital fraction is a close signal.
inline constexpr double KELLY_CLOSE_THRESHOLD = 0.01;
// Largest order the poller sends. The sizing inputs are checked first (sizing_inputs.h); this
// still refuses an order that a valid fraction over an absurd price (1e-300) would make.
inline constexpr double MAX_ORDER_QUANTITY = 1e10;
inline constexpr const char* kOrderSizeInvalid = "Tamaño de orden invalido";
// An opening refused from the first liquidation wave to the close.
inline constexpr const char* kOpeningRefusedAtClose = "Cierre de mercado en curso: no se abren posiciones nuevas";
// Attempts of a partial long close.
inline constexpr int PARTIAL_CLOSE_ATTEMPTS = 3;

}  // namespace tandrel::signals
