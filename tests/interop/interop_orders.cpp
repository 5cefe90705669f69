// tandrel-interop-orders: places the interop comparison's orders through our own TWS client
// library (src/tws), so the simulator's read-back can set its fields beside another client's.
//   tandrel-interop-orders <port> <client id>
// Prints "PLACED <order ids>" and exits 0, or an error text and exits 1.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "tws/connection.h"
#include "tws/types.h"

int main(int argc, char** argv) {
    using namespace tandrel::tws;
    if (argc != 3) {
        std::fprintf(stderr, "usage: tandrel-interop-orders <port> <client id>\n");
        return 2;
    }
    try {
        Connection c;
        c.connect("127.0.0.1", std::stoi(argv[1]), std::stoi(argv[2]), std::chrono::seconds(10));
        const Contract stock = Contract::stock("AAPL");

        Order market;
        market.action = "BUY";
        market.totalQuantity = 1;
        market.orderType = "MKT";

        Order limit;
        limit.action = "BUY";
        limit.totalQuantity = 1;
        limit.orderType = "LMT";
        limit.lmtPrice = 100.5;

        Order trailing;
        trailing.action = "SELL";
        trailing.totalQuantity = 1;
        trailing.orderType = "TRAIL";
        trailing.auxPrice = 2.5;
        trailing.tif = "GTC";

        Order cash;
        cash.action = "BUY";
        cash.totalQuantity = 0;
        cash.orderType = "MKT";
        cash.cashQty = 60;
        cash.tif = "DAY";

        std::string ids;
        for (const Order& o : {market, limit, trailing, cash}) {
            const Trade& t = c.place_order(stock, o);
            ids += (ids.empty() ? "" : ",") + std::to_string(t.order.orderId);
        }
        // Let the paced sends go out and the answers come back.
        c.pump(std::chrono::milliseconds(500));
        c.disconnect();
        std::printf("PLACED %s\n", ids.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tandrel-interop-orders: %s\n", e.what());
        return 1;
    }
}
