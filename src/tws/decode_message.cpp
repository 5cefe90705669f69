#include "tws/decoders.h"
#include "tws/frequent_layouts.h"
#include "tws/message_ids.h"

namespace tandrel::tws::msg {

namespace {

// Every message but the frame-bound ones, read after its id.
Message decode_owned(int id, FieldReader& r, const ServerFeatures& f) {
    switch (static_cast<InMsg>(id)) {
        case InMsg::tick_price: return decode::tick_price(r);
        case InMsg::tick_size: return decode::tick_size(r);
        case InMsg::error: return decode::error(r, f);
        case InMsg::open_order: return decode::open_order(r, f);
        case InMsg::portfolio_value: return decode::portfolio_value(r);
        case InMsg::account_update_time: return decode::account_update_time(r);
        case InMsg::next_valid_id: return decode::next_valid_id(r);
        case InMsg::contract_data: return decode::contract_data(r, f);
        case InMsg::managed_accounts: return decode::managed_accounts(r);
        case InMsg::historical_data: return decode::historical_data(r);
        case InMsg::tick_generic: return decode::tick_generic(r);
        case InMsg::current_time: return decode::current_time(r);
        case InMsg::contract_data_end: return decode::contract_data_end(r);
        case InMsg::open_order_end: return decode::open_order_end(r);
        case InMsg::account_download_end: return decode::account_download_end(r);
        case InMsg::execution_data_end: return decode::execution_data_end(r);
        case InMsg::tick_snapshot_end: return decode::tick_snapshot_end(r);
        case InMsg::market_data_type: return decode::market_data_type(r);
        case InMsg::position: return decode::position(r);
        case InMsg::position_end: return decode::position_end(r);
        case InMsg::account_summary_end: return decode::account_summary_end(r);
        case InMsg::completed_order: return decode::completed_order(r, f);
        case InMsg::completed_orders_end: return decode::completed_orders_end(r);
        case InMsg::tick_req_params:
        case InMsg::order_bound:
            return Ignored{id};
        case InMsg::account_value:
        case InMsg::account_summary:
        case InMsg::commission_report:
        case InMsg::tick_string:
        case InMsg::execution_data:
        case InMsg::order_status:
            break;  // frame-bound: read by the callers
    }
    if (id == 12 || id == 13 || id == 14 || id == 21 || id == 47 || id == 50 || id == 51 ||
        id == 56 || id == 84 || id == 90 || id == 106 || id == 107) {
        return Ignored{id};  // depth, news, option computations, bars and the like
    }
    return Unknown{id};
}

AccountValue owned_line(const AccountLineView& line) {
    return {std::string(line.account), std::string(line.tag), std::string(line.value),
            std::string(line.currency)};
}

CommissionReport owned_report(const CommissionReportView& report) {
    return {std::string(report.execId), report.commission, std::string(report.currency),
            report.realizedPNL, report.yield, report.yieldRedemptionDate};
}

// A boxed record the cursor read, handed to the sink when every field was read.
template <typename Record>
bool lend_if_read(const FieldCursor& c, msg::Boxed<Record>&& record, FrameSink& sink) {
    if (!c.ok()) return false;
    sink.message(std::move(record));
    return true;
}

// The frequent messages read in one walk and lent to the sink: true when done; false, with
// nothing lent, when the id is another one or a field could not be read (FieldReader reads
// the frame again then, and names the field if it is at fault).
bool decode_frequent(std::string_view payload, const ServerFeatures& f, FrameSink& sink) {
    FieldCursor c(payload);
    const int id = c.next_int();
    if (!c.ok()) return false;
    switch (static_cast<InMsg>(id)) {
        case InMsg::tick_price: {
            TickPrice tick;
            layout::tick_price(c, tick);
            if (!c.ok()) return false;
            sink.tick(tick);
            return true;
        }
        case InMsg::tick_size: {
            TickSize tick;
            layout::tick_size(c, tick);
            if (!c.ok()) return false;
            sink.tick(tick);
            return true;
        }
        case InMsg::tick_generic: {
            TickGeneric tick;
            layout::tick_generic(c, tick);
            if (!c.ok()) return false;
            sink.tick(tick);
            return true;
        }
        case InMsg::tick_string: {
            TickStringView tick;
            layout::tick_string(c, tick);
            if (!c.ok()) return false;
            sink.tick_string(tick);
            return true;
        }
        case InMsg::account_value: {
            AccountLineView line;
            layout::account_value(c, line);
            if (!c.ok()) return false;
            sink.account_line(line);
            return true;
        }
        case InMsg::account_summary: {
            AccountLineView line;
            layout::account_summary(c, line);
            if (!c.ok()) return false;
            sink.account_line(line);
            return true;
        }
        case InMsg::commission_report: {
            CommissionReportView report;
            layout::commission_report(c, report);
            if (!c.ok()) return false;
            sink.commission_report(report);
            return true;
        }
        case InMsg::order_status: {
            OrderStatusView status;
            layout::order_status(c, status);
            if (!c.ok()) return false;
            sink.order_status(status);
            return true;
        }
        case InMsg::execution_data: {
            ExecutionView execution;
            layout::execution(c, f, execution);
            if (!c.ok()) return false;
            sink.execution(execution);
            return true;
        }
        case InMsg::open_order: return lend_if_read(c, decode::open_order(c, f), sink);
        case InMsg::portfolio_value: return lend_if_read(c, decode::portfolio_value(c), sink);
        case InMsg::position: return lend_if_read(c, decode::position(c), sink);
        default:
            return false;
    }
}

}  // namespace

void decode_frame(std::string_view payload, const ServerFeatures& f, FrameSink& sink) {
    if (decode_frequent(payload, f, sink)) return;
    FieldReader r(payload);
    const int id = r.next_int();
    switch (static_cast<InMsg>(id)) {
        case InMsg::account_value: {
            AccountLineView line;
            decode::account_value_view(r, line);
            sink.account_line(line);
            return;
        }
        case InMsg::account_summary: {
            AccountLineView line;
            decode::account_summary_view(r, line);
            sink.account_line(line);
            return;
        }
        case InMsg::commission_report: {
            CommissionReportView report;
            decode::commission_report_view(r, report);
            sink.commission_report(report);
            return;
        }
        case InMsg::tick_string: {
            TickStringView tick;
            decode::tick_string_view(r, tick);
            sink.tick_string(tick);
            return;
        }
        case InMsg::execution_data: {
            ExecutionView execution;
            decode::execution_view(r, f, execution);
            sink.execution(execution);
            return;
        }
        case InMsg::order_status: {
            OrderStatusView status;
            decode::order_status_view(r, status);
            sink.order_status(status);
            return;
        }
        case InMsg::tick_price: sink.tick(decode::tick_price(r)); return;
        case InMsg::tick_size: sink.tick(decode::tick_size(r)); return;
        case InMsg::tick_generic: sink.tick(decode::tick_generic(r)); return;
        default:
            sink.message(decode_owned(id, r, f));
    }
}

Message decode_message(std::string_view payload, const ServerFeatures& f) {
    FieldReader r(payload);
    const int id = r.next_int();
    switch (static_cast<InMsg>(id)) {
        case InMsg::account_value: {
            AccountLineView line;
            decode::account_value_view(r, line);
            return AccountValueData{owned_line(line)};
        }
        case InMsg::account_summary: {
            AccountLineView line;
            decode::account_summary_view(r, line);
            return AccountSummaryData{*line.summaryReqId, owned_line(line)};
        }
        case InMsg::commission_report: {
            CommissionReportView report;
            decode::commission_report_view(r, report);
            return CommissionReportData{owned_report(report)};
        }
        case InMsg::tick_string: {
            TickStringView tick;
            decode::tick_string_view(r, tick);
            return TickString{tick.reqId, tick.tickType, std::string(tick.value)};
        }
        case InMsg::execution_data: {
            ExecutionView execution;
            decode::execution_view(r, f, execution);
            return ExecutionData{execution.reqId, contract_of(execution), execution_of(execution)};
        }
        case InMsg::order_status: {
            OrderStatusView status;
            decode::order_status_view(r, status);
            return OrderStatusData{status_of(status)};
        }
        default:
            return decode_owned(id, r, f);
    }
}

}  // namespace tandrel::tws::msg
