#include "control_api.h"

#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "duplicate_order_fault.h"
#include "platform/clock.h"
#include "control_notices.h"
#include "json_reply.h"
#include "platform/json_read.h"
#include "protocol.h"
#include "simulator.h"

namespace tandrel::sim::tws {

namespace {

namespace jr = platform::json_read;
using ojson = nlohmann::ordered_json;

// The request body as a JSON object; an empty body is an empty object.
std::optional<nlohmann::json> body_of(const httplib::Request& req, httplib::Response& res) {
    if (req.body.empty()) return nlohmann::json::object();
    auto parsed = jr::parse(req.body);
    if (!parsed || !parsed->is_object()) {
        fail(res, "the body is not a JSON object");
        return std::nullopt;
    }
    return parsed;
}

std::optional<int> query_int(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    try {
        return std::stoi(req.get_param_value(name));
    } catch (...) {
        return std::nullopt;
    }
}

ojson faults_json(Simulator& sim) {
    Engine& e = sim.engine();
    const OrderFaults& of = e.order_faults();
    const MarketFaults& mf = e.market_faults();
    ojson reject_symbols = ojson::object();
    for (const auto& [s, reason] : of.reject_symbols) reject_symbols[s] = reason;
    return ojson{{"reject_symbols", reject_symbols},
                 {"reject_next", of.reject_next},
                 {"reject_next_reason", of.reject_next_reason},
                 {"reject_status", of.reject_status},
                 {"fill_delay_ms", of.fill_delay_ms},
                 {"partial_ratio", of.partial_ratio},
                 {"partial_count", of.partial_count},
                 {"no_ticks", mf.no_ticks},
                 {"silent_symbols", std::vector<std::string>(mf.silent_symbols.begin(), mf.silent_symbols.end())},
                 {"history_no_data",
                  std::vector<std::string>(mf.history_no_data.begin(), mf.history_no_data.end())},
                 {"stall_all", sim.stall_all()},
                 {"ib_link", e.ib_link_up() ? "up" : "lost"}};
}

}  // namespace

ControlApi::ControlApi(Simulator& sim) : sim_(sim), server_(std::make_unique<httplib::Server>()) {
    routes();
    clock_routes();
}

ControlApi::~ControlApi() { stop(); }

int ControlApi::start(const std::string& host, int port) {
    const int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("cannot listen for the control API on " + host + ":" + std::to_string(port));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already listening; wait until it is, so a stop
    // that follows at once cannot leave the listening thread behind.
    const auto deadline = platform::clock().now_steady() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (platform::clock().now_steady() > deadline) {
            server_->stop();
            if (thread_.joinable()) thread_.join();
            throw std::runtime_error("the control API did not start listening");
        }
        platform::clock().sleep_for(std::chrono::milliseconds(1));
    }
    return bound;
}

void ControlApi::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

void ControlApi::routes() {
    httplib::Server& s = *server_;
    add_notice_routes(s, sim_);
    add_duplicate_order_route(s, sim_);

    s.Get("/health", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] {
            return ojson{{"ok", true},
                         {"tws_port", sim.tws_port()},
                         {"control_port", sim.control_port()},
                         {"server_version", sim.offered_server_version()},
                         {"ticking", sim.ticking()}};
        }));
    });

    s.Get("/state", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] {
            Engine& e = sim.engine();
            return ojson{{"server_version", sim.offered_server_version()},
                         {"next_order_id", e.order_book().next_order_id()},
                         {"ticking", sim.ticking()},
                         {"accounts", e.accounts_json()},
                         {"market", e.market_json()},
                         {"connections", sim.connections_json()},
                         {"faults", faults_json(sim)}};
        }));
    });

    s.Get("/connections", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return sim.connections_json(); }));
    });

    s.Get(R"(/connections/(\d+)/messages)", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const std::uint64_t id = std::stoull(req.matches[1]);
        const std::uint64_t since = static_cast<std::uint64_t>(query_int(req, "since").value_or(0));
        const bool ticks = query_int(req, "ticks").value_or(0) != 0;
        const auto body = sim.call([&]() -> std::optional<ojson> {
            const ConnectionRecord* r = sim.record(id);
            if (!r) return std::nullopt;
            return ojson{{"connection", r->summary_json()}, {"messages", r->messages_json(since, ticks)}};
        });
        if (!body) return fail(res, "no such connection", 404);
        reply(res, *body);
    });

    s.Get("/orders", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto client = query_int(req, "client_id");
        reply(res, sim.call([&] { return sim.engine().orders_json(client); }));
    });

    s.Get("/executions", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return sim.engine().executions_json(); }));
    });

    s.Get("/accounts", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return sim.engine().accounts_json(); }));
    });

    s.Get("/market", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return sim.engine().market_json(); }));
    });

    s.Post("/prices", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const std::string symbol = jr::get_string(*b, "symbol");
        const auto last = jr::opt_double(*b, "last");
        const auto bid = jr::opt_double(*b, "bid");
        const auto ask = jr::opt_double(*b, "ask");
        const auto close = jr::opt_double(*b, "close");
        for (const auto& p : {last, bid, ask, close})
            if (p && !(*p > 0)) return fail(res, "prices must be positive");
        if (!last && !bid && !ask && !close) return fail(res, "give at least one of last, bid, ask, close");
        const bool ok = sim.call([&] { return sim.engine().set_price(symbol, last, bid, ask, close); });
        if (!ok) return fail(res, "unknown symbol " + symbol, 404);
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/market/advance", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const long long steps = jr::get_int(*b, "steps", 1);
        if (steps < 1 || steps > 100000) return fail(res, "steps must be between 1 and 100000");
        sim.call([&] {
            sim.engine().market_step(static_cast<int>(steps));
            return 0;
        });
        reply(res, ojson{{"ok", true}, {"steps", steps}});
    });

    s.Post("/market/ticking", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const bool on = jr::get_bool(*b, "enabled", true);
        sim.call([&] {
            sim.set_ticking(on);
            return 0;
        });
        reply(res, ojson{{"ok", true}, {"ticking", on}});
    });

    s.Post("/symbols", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        SimConfig tmp;
        tmp.symbols.clear();
        const auto problems = apply_config_json(tmp, nlohmann::json{{"symbols", nlohmann::json::array({*b})}});
        if (tmp.symbols.empty()) return fail(res, problems.empty() ? "symbol missing" : problems.front());
        sim.call([&] {
            sim.engine().add_symbol(tmp.symbols.front());
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/positions", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto quantity = jr::opt_double(*b, "quantity");
        if (!quantity) return fail(res, "quantity is required");
        std::vector<std::string> problems;
        const auto derivative = derivative_from_json(*b, problems);
        if (!problems.empty()) return fail(res, problems.front());
        std::string error;
        const bool ok = sim.call([&] {
            std::string key = jr::get_string(*b, "symbol");
            if (derivative) {
                // An option or future the simulator does not know yet joins its instruments.
                key = instrument_key(*derivative);
                if (!sim.engine().market().find(key)) sim.engine().add_symbol(*derivative);
            }
            return sim.engine().set_position(jr::get_string(*b, "account"), key, *quantity,
                                             jr::get_double(*b, "avg_cost", 0.0), error);
        });
        if (!ok) return fail(res, error);
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/account", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        std::map<std::string, std::string> values;
        const nlohmann::json given = jr::get_object(*b, "values");
        for (const auto& [tag, v] : given.items()) {
            if (v.is_string()) values[tag] = v.get<std::string>();
            else if (v.is_number()) values[tag] = money(v.get<double>());
            else return fail(res, "account value " + tag + " must be a number or a text");
        }
        std::string error;
        const bool ok = sim.call([&] {
            return sim.engine().set_account(jr::get_string(*b, "account"), jr::opt_double(*b, "cash"), values,
                                            jr::get_bool(*b, "clear_values", false), error);
        });
        if (!ok) return fail(res, error);
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/server-version", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto v = jr::opt_int(*b, "version");
        if (!v || *v < feature::min_supported || *v > feature::max_supported)
            return fail(res, "version must be between " + std::to_string(feature::min_supported) + " and " +
                                 std::to_string(feature::max_supported));
        sim.call([&] {
            sim.set_server_version(static_cast<int>(*v));
            return 0;
        });
        reply(res, ojson{{"ok", true}, {"server_version", *v}});
    });

    s.Post("/faults/drop", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto client = jr::opt_int(*b, "client_id");
        if (!client) return fail(res, "client_id is required");
        const int n = sim.call([&] { return sim.drop_client(static_cast<int>(*client)); });
        reply(res, ojson{{"ok", true}, {"dropped", n}});
    });

    s.Post("/faults/stall", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto client = jr::opt_int(*b, "client_id");
        const bool on = jr::get_bool(*b, "enabled", true);
        const int n = sim.call([&] {
            return sim.set_stall(client ? std::optional<int>(static_cast<int>(*client)) : std::nullopt, on);
        });
        reply(res, ojson{{"ok", true}, {"connections", n}});
    });

    s.Post("/faults/reject", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const std::string symbol = upper(jr::get_string(*b, "symbol"));
        const auto next = jr::opt_int(*b, "next");
        if (symbol.empty() && !next) return fail(res, "give a symbol or next");
        const std::string reason = jr::get_string(*b, "reason", "Simulated rejection");
        const bool on = jr::get_bool(*b, "enabled", true);
        const auto status = jr::opt_string(*b, "status");
        sim.call([&] {
            OrderFaults& f = sim.engine().order_faults();
            if (status) f.reject_status = *status;
            if (!symbol.empty()) {
                if (on) f.reject_symbols[symbol] = reason;
                else f.reject_symbols.erase(symbol);
            }
            if (next) {
                f.reject_next = static_cast<int>(*next);
                f.reject_next_reason = reason;
            }
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/faults/fill-delay", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto ms = jr::opt_int(*b, "ms");
        if (!ms || *ms < 0 || *ms > 600000) return fail(res, "ms must be between 0 and 600000");
        sim.call([&] {
            sim.engine().order_faults().fill_delay_ms = static_cast<int>(*ms);
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/faults/no-ticks", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const std::string symbol = upper(jr::get_string(*b, "symbol"));
        const bool on = jr::get_bool(*b, "enabled", true);
        sim.call([&] {
            MarketFaults& f = sim.engine().market_faults();
            if (symbol.empty()) f.no_ticks = on;
            else if (on) f.silent_symbols.insert(symbol);
            else f.silent_symbols.erase(symbol);
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/faults/partial", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const double ratio = jr::get_double(*b, "ratio", 0.5);
        const long long count = jr::get_int(*b, "count", 1);
        if (!(ratio > 0) || ratio > 1) return fail(res, "ratio must be above 0 and at most 1");
        sim.call([&] {
            OrderFaults& f = sim.engine().order_faults();
            f.partial_ratio = ratio;
            f.partial_count = static_cast<int>(count);
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/faults/history-no-data", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const std::string symbol = upper(jr::get_string(*b, "symbol"));
        if (symbol.empty()) return fail(res, "symbol is required");
        const bool on = jr::get_bool(*b, "enabled", true);
        sim.call([&] {
            auto& set = sim.engine().market_faults().history_no_data;
            if (on) set.insert(symbol);
            else set.erase(symbol);
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Delete("/faults", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        sim.call([&] {
            OrderFaults& f = sim.engine().order_faults();
            f = OrderFaults{};
            f.fill_delay_ms = sim.engine().config().fill_delay_ms;
            sim.engine().market_faults() = MarketFaults{};
            sim.set_stall(std::nullopt, false);
            sim.engine().ib_link_restored(false);
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/faults/ib-link", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const std::string state = jr::get_string(*b, "state");
        if (state != "lost" && state != "restored") return fail(res, "state must be \"lost\" or \"restored\"");
        const bool data_lost = jr::get_bool(*b, "data_lost", false);
        sim.call([&] {
            if (state == "lost") sim.engine().ib_link_lost();
            else sim.engine().ib_link_restored(data_lost);
            return 0;
        });
        reply(res, ojson{{"ok", true}, {"ib_link", state == "lost" ? "lost" : "up"}});
    });

    s.Post("/faults/port-reset", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto port = jr::opt_int(*b, "port");
        if (port && (*port < 0 || *port > 65535)) return fail(res, "port must be between 0 and 65535");
        std::string error;
        const int now = sim.call([&] {
            return sim.reset_port(port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt, error);
        });
        if (now < 0) return fail(res, error);
        reply(res, ojson{{"ok", true}, {"tws_port", now}});
    });

    s.Get("/settings", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return settings_json(sim.engine().config()); }));
    });

    s.Post("/settings", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto problems = sim.call([&] { return sim.engine().apply_settings(*b); });
        if (!problems.empty()) return fail(res, problems.front());
        reply(res, sim.call([&sim] { return settings_json(sim.engine().config()); }));
    });

    s.Post("/account/flush-updates", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        sim.call([&sim] {
            sim.engine().flush_account_updates();
            return 0;
        });
        reply(res, ojson{{"ok", true}});
    });

    s.Get("/faults", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return faults_json(sim); }));
    });

    s.Post("/orders/fill", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto client = jr::opt_int(*b, "client_id");
        const auto order = jr::opt_int(*b, "order_id");
        if (!client || !order) return fail(res, "client_id and order_id are required");
        std::string error;
        const bool ok = sim.call([&] {
            return sim.engine().order_book().manual_fill(static_cast<int>(*client), static_cast<int>(*order),
                                                         jr::opt_double(*b, "quantity"), jr::opt_double(*b, "price"),
                                                         error);
        });
        if (!ok) return fail(res, error);
        reply(res, ojson{{"ok", true}});
    });

    s.Post("/orders/cancel", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = body_of(req, res);
        if (!b) return;
        const auto client = jr::opt_int(*b, "client_id");
        const auto order = jr::opt_int(*b, "order_id");
        if (!client || !order) return fail(res, "client_id and order_id are required");
        std::string error;
        const bool ok = sim.call([&] {
            return sim.engine().order_book().system_cancel(static_cast<int>(*client), static_cast<int>(*order), error);
        });
        if (!ok) return fail(res, error);
        reply(res, ojson{{"ok", true}});
    });
}

}  // namespace tandrel::sim::tws
