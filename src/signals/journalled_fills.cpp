#include "signals/journalled_fills.h"

#include <algorithm>
#include <cmath>

namespace tandrel::signals {

namespace {

double filled_of(const journal::InstructionState& order) {
    double filled = order.outcome ? order.outcome->filled_quantity : 0.0;
    if (filled == 0.0 && order.instruction) filled = order.instruction->quantity;
    return std::fabs(filled);
}

double signed_fill(const journal::InstructionState& order) {
    const double filled = filled_of(order);
    return order.instruction && order.instruction->action == model::OrderAction::BUY ? filled : -filled;
}

}  // namespace

std::string result_action(Action action, const std::string& raw_action) {
    switch (action) {
        case Action::buy:
        case Action::buy_increase: return "BUY";
        case Action::short_open: return "SHORT";
        case Action::cover_partial: return "BUY_PARTIAL_SHORT";
        default: return action_text(action, raw_action);
    }
}

SignalExecutionResult journalled_result(const PendingSignal& signal, Action action,
                                        const std::vector<journal::InstructionState>& orders) {
    const journal::InstructionState* last = nullptr;
    int executed_orders = 0;
    for (const journal::InstructionState& order : orders) {
        if (!order.is_executed()) continue;
        last = &order;
        ++executed_orders;
    }
    const bool close_all = action == Action::close_all;
    SignalExecutionResult r = SignalExecutionResult::succeeded(close_all ? "__ALL__" : signal.symbol,
                                                               result_action(action, signal.action_raw), 0.0,
                                                               std::nullopt);
    if (!last) return r;
    if (close_all) {
        r.quantity = executed_orders;
    } else {
        r.quantity = last->outcome->filled_quantity;
        if (r.quantity == 0.0 && last->instruction) r.quantity = last->instruction->quantity;
        if (r.symbol.empty() && last->instruction) r.symbol = last->instruction->symbol;
    }
    r.execution_price = last->outcome->fill_price;
    // A multi-broker order that filled on one broker alone names it, as an immediate fill does.
    std::vector<std::string> filled_on;
    for (const journal::BrokerPart& part : last->parts) {
        if (part.outcome.kind == journal::OutcomeKind::executed) filled_on.push_back(part.outcome.broker);
    }
    if (filled_on.size() == 1) r.execution_broker = filled_on.front();
    return r;
}

void book_journalled_fills(PositionBook& book, Action action, const std::vector<journal::InstructionState>& orders) {
    std::vector<const journal::InstructionState*> executed;
    for (const journal::InstructionState& order : orders) {
        if (order.is_executed() && order.instruction) executed.push_back(&order);
    }
    if (executed.empty()) return;
    const journal::InstructionState& last = *executed.back();
    const std::string& symbol = last.instruction->symbol;
    switch (action) {
        case Action::buy:
        case Action::buy_increase:
            // Two orders: the short was covered first, then the long opened.
            if (executed.size() > 1) {
                book.set_quantity(symbol, signed_fill(last));
            } else {
                book.add_quantity(symbol, signed_fill(last));
            }
            break;
        case Action::short_open: book.set_quantity(symbol, -filled_of(last)); break;
        case Action::sell:
        case Action::cover_short: book.set_quantity(symbol, 0.0); break;
        case Action::close_all:
            for (const journal::InstructionState* order : executed) book.set_quantity(order->instruction->symbol, 0.0);
            break;
        case Action::sell_partial: {
            const double held = book.quantity(symbol);
            if (held > 0.0) book.set_quantity(symbol, std::max(0.0, held - filled_of(last)));
            break;
        }
        case Action::cover_partial:
        case Action::buy_partial_short: {
            const double held = book.quantity(symbol);
            if (held < 0.0) book.set_quantity(symbol, std::min(0.0, held + filled_of(last)));
            break;
        }
        default: break;
    }
}

journal::InstructionState fills_after_report(const journal::InstructionState& order) {
    journal::InstructionState late = order;
    late.parts.clear();
    late.reported_at.reset();
    double filled = 0.0;
    double weighted = 0.0;
    for (const journal::BrokerPart& part : order.parts) {
        if (part.in_report || part.outcome.kind != journal::OutcomeKind::executed) continue;
        late.parts.push_back(part);
        filled += part.outcome.filled_quantity;
        weighted += part.outcome.fill_price.value_or(0.0) * part.outcome.filled_quantity;
    }
    if (late.outcome) {
        late.outcome->filled_quantity = filled;
        late.outcome->fill_price =
            filled > 0.0 && weighted > 0.0 ? std::optional<double>(weighted / filled) : std::nullopt;
    }
    return late;
}

Action journalled_action(const journal::InstructionState& order) {
    if (!order.instruction) return Action::unknown;
    if (!order.instruction->signal_action.empty()) {
        const Action named = map_action(order.instruction->signal_action);
        if (named != Action::unknown) return named;
    }
    return order.instruction->action == model::OrderAction::BUY ? Action::buy : Action::sell;
}

}  // namespace tandrel::signals
