#pragma once
// The trade server's return codes: the text the adapter reports for each, and what a refused
// request means for the instruction (model::OrderFailure). One table decides both:
//
//   code   text                              failure
//   10004  Requote                           temporary        nothing done; the price moved
//   10006  Request rejected                  rejected
//   10007  Request canceled by trader        rejected
//   10008  Order placed                      (success: a pending order rests)
//   10009  Request completed                 (success)
//   10010  Request completed partially       (success for the part filled)
//   10011  Request processing error          outcome_unknown  the server may have acted
//   10012  Request timeout                   outcome_unknown  the server may have acted
//   10013  Invalid request                   rejected
//   10014  Invalid volume                    rejected
//   10015  Invalid price                     rejected
//   10016  Invalid stops                     rejected
//   10017  Trading disabled                  rejected
//   10018  Market closed                     rejected         an order for later is not a copy
//   10019  Insufficient funds                rejected
//   10020  Price changed                     temporary
//   10021  No quotes                         temporary
//   10022  Invalid expiration                rejected
//   10023  Order state changed               temporary
//   10024  Too many requests                 temporary
//   10027  Unknown error: 10027 (Algo Trading off in the terminal)   rejected
//   10028, 10029  (request locked / order frozen)                    temporary
//   10030  Unsupported filling mode          rejected (after the other modes were tried)
//   10031  (no connection to the trade server)                       not_connected
//   any other                                rejected         a definite answer that is no fill
#include <string>

#include "model/order_failure.h"

namespace tandrel::brokers::mt5 {

inline constexpr int kRetcodeRequote = 10004;
inline constexpr int kRetcodePlaced = 10008;
inline constexpr int kRetcodeDone = 10009;
inline constexpr int kRetcodeDonePartial = 10010;
inline constexpr int kRetcodeNoMoney = 10019;
inline constexpr int kRetcodeTooManyRequests = 10024;
inline constexpr int kRetcodeInvalidFill = 10030;

// "Requote", ..., "Unknown error: {code}".
std::string retcode_message(int retcode);

// none for 10008, 10009 and 10010; else the kind of the table above.
model::OrderFailure retcode_failure(int retcode);

}  // namespace tandrel::brokers::mt5
