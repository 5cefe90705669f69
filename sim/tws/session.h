#pragma once
// One TCP connection from an API client: the handshake, the frames in both directions, the
// message record and the connection faults (stall, drop).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <asio.hpp>

#include "connection_record.h"
#include "engine.h"
#include "tws/wire.h"

namespace tandrel::sim::tws {

class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual Engine& engine() = 0;
    virtual int offered_server_version() const = 0;
    virtual bool stall_all() const = 0;
    virtual void session_closed(std::uint64_t id) = 0;
};

class Session final : public ClientLink, public std::enable_shared_from_this<Session> {
public:
    Session(asio::ip::tcp::socket socket, SessionHost& host, std::shared_ptr<ConnectionRecord> record);

    void start();
    // Stops answering (no reads, no writes) until resumed.
    void set_stalled(bool stalled);
    // Ends the connection at once, unsent data and all (a dropped connection).
    void drop();

    // ClientLink
    std::uint64_t id() const override { return record_->id; }
    int client_id() const override { return record_->client_id; }
    int server_version() const override { return record_->server_version; }
    void send(const wire::FieldWriter& message) override;
    void close() override;

private:
    enum class Stage { prefix, greeting, start_api, running, closed };

    void read();
    void on_bytes(std::size_t n);
    void process();
    void handle_frame(std::string_view payload);
    void write_next();
    void queue_frame(std::string payload, bool log_it);
    void shut(const std::string& state);
    bool stalled() const;

    asio::ip::tcp::socket socket_;
    SessionHost& host_;
    std::shared_ptr<ConnectionRecord> record_;
    Stage stage_ = Stage::prefix;
    std::string prefix_;
    wire::FrameDecoder frames_;
    std::array<char, 65536> buffer_{};
    std::deque<std::string> out_;
    bool reading_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool attached_ = false;
};

}  // namespace tandrel::sim::tws
