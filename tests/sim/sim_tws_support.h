#pragma once
// Test support for the TWS simulator: starts the real tandrel-sim-tws program on free ports,
// talks TWS API to it over a raw socket with the wire codec, and scripts it through its
// control API.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim_program.h"
#include "tws/wire.h"

namespace tandrel::sim::tws::testing {

using Json = nlohmann::json;
using Fields = std::vector<std::string>;
namespace wire = ::tandrel::tws;

inline std::string sim_tws_binary() { return ::tandrel::sim::testing::sim_binary("tandrel-sim-tws"); }

// The program with --port 0 --control-port 0 --tick-ms 0; SIGTERM when the object goes.
class SimTws {
public:
    explicit SimTws(std::vector<std::string> args = {})
        : program_("tandrel-sim-tws", with_free_ports(std::move(args)), {"LISTENING ", "CONTROL "},
                   std::chrono::seconds(30)),
          port_(program_.port("LISTENING ")),
          control_port_(program_.port("CONTROL ")) {}

    int port() const { return port_; }
    int control_port() const { return control_port_; }

    int stop() { return program_.stop(); }

    // Control API; a failing call fails the test (unless expect_status says otherwise).
    Json get(const std::string& path, int expect_status = 200) const { return call("GET", path, Json::object(), expect_status); }
    Json post(const std::string& path, const Json& body, int expect_status = 200) const {
        return call("POST", path, body, expect_status);
    }
    Json del(const std::string& path) const { return call("DELETE", path, Json::object(), 200); }

private:
    Json call(const std::string& method, const std::string& path, const Json& body, int expect_status) const {
        httplib::Client c("127.0.0.1", control_port_);
        c.set_read_timeout(std::chrono::seconds(10));
        c.set_connection_timeout(std::chrono::seconds(5));
        httplib::Result res = method == "GET"      ? c.Get(path)
                              : method == "DELETE" ? c.Delete(path)
                                                   : c.Post(path, body.dump(), "application/json");
        if (!res) {
            ADD_FAILURE() << method << " " << path << ": no answer";
            return Json(nullptr);
        }
        if (res->status != expect_status)
            ADD_FAILURE() << method << " " << path << ": " << res->status << " " << res->body;
        return Json::parse(res->body, nullptr, false);
    }

    static std::vector<std::string> with_free_ports(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "0", "--control-port", "0", "--tick-ms", "0"});
        return args;
    }

    ::tandrel::sim::testing::SimProgram program_;
    int port_ = 0;
    int control_port_ = 0;
};

// A raw API client: frames in and out, every message kept as its fields.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to the simulator");
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send_raw(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }
    void send_greeting(const std::string& versions) {
        send_raw(std::string("API\0", 4) + wire::encode_frame(versions));
    }
    void send(const wire::FieldWriter& w) { send_raw(w.frame()); }
    void send_fields(const Fields& fields) {
        wire::FieldWriter w;
        for (const auto& f : fields) w.add_string(f);
        send(w);
    }

    // Reads frames until pred holds for one (returned) or the time-out; consumed frames stay
    // in received().
    std::optional<Fields> wait_for(const std::function<bool(const Fields&)>& pred,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (std::size_t i = scanned_; i < received_.size(); ++i) {
            if (pred(received_[i])) {
                scanned_ = i + 1;
                return received_[i];
            }
        }
        scanned_ = received_.size();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            while (auto f = next_buffered()) {
                received_.push_back(*f);
                scanned_ = received_.size();
                if (pred(*f)) return f;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || closed_) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            decoder_.feed(buf, static_cast<std::size_t>(n));
        }
    }
    // Waits for a message with this id (and, optionally, field values at given positions).
    std::optional<Fields> wait_msg(int id, std::vector<std::pair<std::size_t, std::string>> match = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_for(
            [&](const Fields& f) {
                if (f.empty() || f[0] != std::to_string(id)) return false;
                for (const auto& [pos, value] : match)
                    if (pos >= f.size() || f[pos] != value) return false;
                return true;
            },
            timeout);
    }
    // True when the server closed the connection within the time-out.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        wait_for([](const Fields&) { return false; }, timeout);
        return closed_;
    }
    // Every message received so far with this id.
    std::vector<Fields> all(int id) const {
        std::vector<Fields> out;
        for (const auto& f : received_)
            if (!f.empty() && f[0] == std::to_string(id)) out.push_back(f);
        return out;
    }
    const std::vector<Fields>& received() const { return received_; }
    void forget() {
        received_.clear();
        scanned_ = 0;
    }

private:
    std::optional<Fields> next_buffered() {
        std::string_view payload;
        if (decoder_.next(payload) != wire::FrameDecoder::Status::frame) return std::nullopt;
        Fields f;
        std::size_t start = 0;
        while (start < payload.size()) {
            const auto end = payload.find('\0', start);
            if (end == std::string_view::npos) {
                f.emplace_back(payload.substr(start));
                break;
            }
            f.emplace_back(payload.substr(start, end - start));
            start = end + 1;
        }
        return f;
    }

    int fd_ = -1;
    bool closed_ = false;
    wire::FrameDecoder decoder_;
    std::vector<Fields> received_;
    std::size_t scanned_ = 0;
};

// Handshake and startApi; returns the server's answer [version, time].
inline Fields connect_api(RawClient& c, int client_id, const std::string& versions = "v100..193") {
    c.send_greeting(versions);
    auto answer = c.wait_for([](const Fields& f) { return f.size() == 2; });
    if (!answer) throw std::runtime_error("no answer to the greeting");
    c.send_fields({"71", "2", std::to_string(client_id), ""});
    return *answer;
}

// A client that is connected and has its next valid id.
struct ApiClient {
    RawClient raw;
    int client_id;
    int next_id = 0;
    ApiClient(int port, int id) : raw(port), client_id(id) {
        connect_api(raw, id);
        auto nv = raw.wait_msg(9);
        if (!nv) throw std::runtime_error("no nextValidId");
        next_id = std::stoi((*nv)[2]);
    }
};

// A placeOrder payload as a client at server version 193 lays it out (the same layout the
// interop peer uses). Only the fields the tests vary are parameters.
struct OrderFields {
    std::string symbol = "AAPL";
    std::string action = "BUY";
    std::string quantity = "1";
    std::string type = "MKT";
    std::string lmt;
    std::string aux;
    std::string tif;
    std::string oca_group;
    std::string transmit = "1";
    std::string parent_id = "0";
    std::string trailing_percent;
    std::string trail_stop_price;
    std::string cash_qty;
    std::string account;
    std::string outside_rth = "0";
    std::string order_ref;
    std::string sec_type = "STK";
    std::string expiry;
    std::string strike = "0";
    std::string right;
    std::string multiplier;
};

inline wire::FieldWriter place_order_193(int order_id, const OrderFields& s) {
    wire::FieldWriter w;
    w.add_int(3).add_int(order_id);
    w.add_int(0).add_string(s.symbol).add_string(s.sec_type).add_string(s.expiry).add_string(s.strike)
        .add_string(s.right).add_string(s.multiplier).add_string("SMART").add_string("").add_string("USD").add_string("").add_string("")
        .add_string("").add_string("");
    w.add_string(s.action).add_string(s.quantity).add_string(s.type).add_string(s.lmt).add_string(s.aux);
    w.add_string(s.tif).add_string(s.oca_group).add_string(s.account).add_string("").add_string("0")
        .add_string(s.order_ref);
    w.add_string(s.transmit).add_string(s.parent_id);
    // blockOrder, sweepToFill, displaySize, triggerMethod, outsideRth, hidden
    w.add_string("0").add_string("0").add_string("").add_string("0").add_string(s.outside_rth).add_string("0");
    w.add_string("");                          // sharesAllocation
    w.add_string("0").add_string("").add_string("");  // discretionaryAmt, goodAfterTime, goodTillDate
    w.add_string("").add_string("").add_string("");  // fa group, method, percentage
    w.add_string("");                                // modelCode
    w.add_string("0").add_string("").add_string("-1");  // shortSaleSlot, designatedLocation, exemptCode
    w.add_string("0").add_string("").add_string("").add_string("0");  // ocaType, rule80A, settlingFirm, allOrNone
    w.add_string("").add_string("").add_string("0").add_string("0").add_string("");  // minQty .. nbboPriceCap
    w.add_string("").add_string("").add_string("").add_string("");  // auctionStrategy, startingPrice, stockRefPrice, delta
    w.add_string("").add_string("");                                 // stockRange lower / upper
    w.add_string("0");                                               // overridePercentageConstraints
    w.add_string("").add_string("").add_string("").add_string("");  // volatility, type, dn order type, dn aux
    w.add_string("0").add_string("");                                // continuousUpdate, referencePriceType
    w.add_string(s.trail_stop_price).add_string(s.trailing_percent);
    w.add_string("").add_string("").add_string("");  // scale init, subs, increment
    w.add_string("").add_string("").add_string("");  // scaleTable, activeStart, activeStop
    w.add_string("");                                // hedgeType
    w.add_string("0").add_string("").add_string("").add_string("0");  // optOut, clearing acct/intent, notHeld
    w.add_string("0");                                                 // deltaNeutralContract
    w.add_string("").add_string("");                                   // algoStrategy, algoId
    w.add_string("0").add_string("").add_string("0").add_string("0").add_string("0");  // whatIf .. randomizePrice
    w.add_string("0");                                                 // conditions
    w.add_string("").add_string("").add_string("").add_string("").add_string("").add_string("").add_string("0");
    w.add_string("");                      // extOperator
    w.add_string("").add_string("");       // soft dollar tier
    w.add_string(s.cash_qty);
    w.add_string("").add_string("").add_string("").add_string("");  // mifid2
    w.add_string("0").add_string("0").add_string("0").add_string("");  // dontUseAuto, oms, dpeg, priceMgmt
    w.add_string("").add_string("").add_string("0");                  // duration, postToAts, autoCancelParent
    w.add_string("").add_string("");                                  // advancedErrorOverride, manualOrderTime
    w.add_string("").add_string("0");                                 // customerAccount, professionalCustomer
    w.add_string("0");                                                // includeOvernight
    w.add_string("");                                                 // manualOrderIndicator
    return w;
}

inline double num(const std::string& s) { return s.empty() ? 0.0 : std::stod(s); }

}  // namespace tandrel::sim::tws::testing
