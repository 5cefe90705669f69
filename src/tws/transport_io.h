#pragma once
// What the transport's files share: the socket behind a transport and the longest single wait
// on it. Included by transport*.cpp only.
#include <chrono>
#include <optional>

#include <asio.hpp>

#include "tws/transport.h"

namespace tandrel::tws {

// Longest single real wait for socket activity; deadlines are re-read from the clock after it.
inline constexpr platform::Duration kIoSlice = std::chrono::milliseconds(10);

struct Transport::Io {
    asio::io_context context;
    std::optional<asio::ip::tcp::socket> socket;
};

}  // namespace tandrel::tws
