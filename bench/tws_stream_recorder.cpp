// Records what the TWS simulator streams to one client as a file of frames (4-byte length and
// payload, the handshake left out), for the decoding benches to replay:
//
//   tws_stream_recorder [--out FILE] [--messages N]
//
// The client subscribes to market data of six stocks (the simulator steps prices every
// millisecond), positions, account updates and an account summary, asks for contract details
// and a day of bars, places market orders in turn (openOrder, orderStatus, execDetails,
// commissionReport, portfolio and account lines follow each) and lists open orders and
// executions now and then: the mix a trading session receives.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "bench_sim.h"
#include "tws/requests.h"
#include "tws/versions.h"

using namespace tandrel::tws;
using tandrel::bench::BareClient;
using tandrel::bench::Simulator;

int main(int argc, char** argv) {
    std::string out_path = "tws_stream.bin";
    long messages = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0) out_path = argv[i + 1];
        if (std::strcmp(argv[i], "--messages") == 0) messages = std::stol(argv[i + 1]);
    }
    try {
        Simulator sim("1");
        BareClient client(sim.port(), 1);
        const ServerFeatures features(kMaxServerVersion);
        const char* symbols[] = {"AAPL", "MSFT", "SPY", "QQQ", "TSLA", "NVDA"};

        client.write(encode_frame(request::req_account_summary(
            9001, "All", "NetLiquidation,TotalCashValue,BuyingPower,AvailableFunds,GrossPositionValue")));
        client.write(encode_frame(request::req_contract_details(features, 9002, Contract::stock("AAPL"))));
        client.write(encode_frame(request::req_contract_details(features, 9003, Contract::stock("MSFT"))));
        request::HistoricalDataRequest bars;
        bars.durationStr = "1 D";
        bars.barSizeSetting = "5 mins";
        client.write(encode_frame(request::req_historical_data(9004, Contract::stock("SPY"), bars)));
        for (int i = 0; i < 6; ++i) {
            client.write(encode_frame(request::req_mkt_data(101 + i, Contract::stock(symbols[i]), "", false, false)));
        }

        std::string recorded;
        long count = 0;
        int order = 0;
        while (count < messages) {
            const long until = std::min(messages, count + 150);
            client.read_until([&](std::string_view payload) {
                append_frame(recorded, payload);
                return ++count >= until;
            });
            Order o;
            o.action = order % 2 == 0 ? "BUY" : "SELL";
            o.orderType = "MKT";
            o.totalQuantity = 1 + order % 5;
            client.write(encode_frame(request::place_order(features, client.take_id(),
                                                           Contract::stock(symbols[(order / 2) % 6]), o)));
            if (++order % 10 == 0) {
                client.write(encode_frame(request::req_open_orders()));
                client.write(encode_frame(request::req_executions(9100 + order)));
            }
        }
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out.write(recorded.data(), static_cast<std::streamsize>(recorded.size()));
        if (!out) throw std::runtime_error("cannot write " + out_path);
        std::printf("recorded %ld messages, %zu bytes, in %s\n", count, recorded.size(), out_path.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tws_stream_recorder: %s\n", e.what());
        return 1;
    }
}
