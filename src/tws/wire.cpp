#include "tws/wire.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace tandrel::tws {

namespace {

void put_length(std::string& out, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    const char bytes[4] = {static_cast<char>((n >> 24) & 0xff), static_cast<char>((n >> 16) & 0xff),
                           static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
    out.append(bytes, 4);
}

std::uint32_t get_length(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
           std::uint32_t{u[3]};
}

// A field shown in an error message: bounded and printable.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 40)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", u);
        }
    }
    if (text.size() > 40) out += "...";
    return out;
}

}  // namespace

namespace numbers {

bool parse_double_any(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

}  // namespace numbers

// ---- FieldReader

namespace {

constexpr std::size_t kScanBlock = 64;
constexpr std::size_t kScanChunk = 16;

// Bit i set when chunk[i] is NUL, for the 16 bytes at chunk.
std::uint32_t nul_bits(const char* chunk) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
#else
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kScanChunk; ++i) {
        if (chunk[i] == '\0') bits |= std::uint32_t{1} << i;
    }
    return bits;
#endif
}

}  // namespace

void FieldReader::scan_block() {
    block_ = scanned_;
    const char* const begin = data_.data() + block_;
    const std::size_t left = std::min(data_.size() - block_, kScanBlock);
    std::uint64_t mask = 0;
    std::size_t at = 0;
    for (; at + kScanChunk <= left; at += kScanChunk) {
        mask |= std::uint64_t{nul_bits(begin + at)} << at;
    }
    if (at < left) {
        // The payload's last bytes, fewer than a chunk. Nothing past its end is read: the chunk
        // that ends with the payload is read instead (its first bytes, already seen, dropped),
        // or, in a payload shorter than a chunk, byte by byte.
        const std::size_t rest = left - at;
        const char* const payload_end = data_.data() + data_.size();
        if (data_.size() >= kScanChunk) {
            mask |= std::uint64_t{nul_bits(payload_end - kScanChunk) >> (kScanChunk - rest)} << at;
        } else {
            for (std::size_t i = 0; i < rest; ++i) {
                if (begin[at + i] == '\0') mask |= std::uint64_t{1} << (at + i);
            }
        }
    }
    nul_mask_ = mask;
    scanned_ = block_ + left;
}

void append_frame(std::string& out, std::string_view payload) {
    put_length(out, payload.size());
    out.append(payload);
}

std::string encode_frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    append_frame(out, payload);
    return out;
}

void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buf[400];
    const double magnitude = std::fabs(value);
    const auto format = (magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21))
                            ? std::chars_format::fixed
                            : std::chars_format::scientific;
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, format);
    if (ec != std::errc{}) {
        out += fmt::format("{}", value);
        return;
    }
    if (value == 0.0) {
        out += '0';  // no "-0"
        return;
    }
    out.append(buf, ptr);
}

std::string format_double(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

// ---- FieldWriter

FieldWriter& FieldWriter::add_int(std::int64_t value) {
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    payload_.append(buf, ptr);
    payload_ += '\0';
    ++fields_;
    return *this;
}

FieldWriter& FieldWriter::add_double(double value) {
    append_double(payload_, value);
    payload_ += '\0';
    ++fields_;
    return *this;
}

FieldWriter& FieldWriter::add_decimal(double value) { return add_double(value); }

FieldWriter& FieldWriter::add_string(std::string_view value) {
    // A NUL inside a text would split it into two fields and shift every later one.
    if (value.find('\0') != std::string_view::npos) {
        for (char c : value) {
            if (c != '\0') payload_ += c;
        }
    } else {
        payload_.append(value);
    }
    payload_ += '\0';
    ++fields_;
    return *this;
}

FieldWriter& FieldWriter::add_bool(bool value) {
    payload_ += value ? '1' : '0';
    payload_ += '\0';
    ++fields_;
    return *this;
}

FieldWriter& FieldWriter::add_unset() {
    payload_ += '\0';
    ++fields_;
    return *this;
}

FieldWriter& FieldWriter::add_int_max(std::int64_t value) {
    if (value == kUnsetInt || value == kUnsetLong) return add_unset();
    return add_int(value);
}

FieldWriter& FieldWriter::add_double_max(double value) {
    if (value == kUnsetDouble || std::isnan(value)) return add_unset();
    return add_double(value);
}

FieldWriter& FieldWriter::add_decimal_max(double value) {
    if (value == kUnsetDecimal || std::isnan(value)) return add_unset();
    return add_decimal(value);
}

// ---- FieldReader

void FieldReader::fail_range(std::string_view text) const { fail("a 32-bit integer", text); }

void FieldReader::fail(std::string_view what, std::string_view text) const {
    throw DecodeError(fmt::format("field {}: expected {}, got '{}'", index_ == 0 ? 0 : index_ - 1,
                                  what, printable(text)));
}

void FieldReader::fail_missing() const {
    if (pos_ >= data_.size()) {
        throw DecodeError(fmt::format("field {}: missing (message has only {} fields)", index_, index_));
    }
    throw DecodeError(fmt::format("field {}: truncated (no terminating NUL)", index_));
}

// ---- FrameDecoder

void FrameDecoder::feed(const char* data, std::size_t size) {
    if (failed_) return;
    if (read_pos_ == buffer_.size()) {
        buffer_.clear();
        read_pos_ = 0;
    } else if (read_pos_ > 0) {
        buffer_.erase(0, read_pos_);
        read_pos_ = 0;
    }
    buffer_.append(data, size);
}

FrameDecoder::Status FrameDecoder::next(std::string_view& payload) {
    if (failed_) return Status::bad_length;
    const std::size_t available = buffer_.size() - read_pos_;
    if (available < 4) return Status::need_more;
    const std::uint32_t length = get_length(buffer_.data() + read_pos_);
    if (length > max_frame_) {
        failed_ = true;
        bad_length_ = length;
        return Status::bad_length;
    }
    if (available - 4 < length) return Status::need_more;
    payload = std::string_view(buffer_.data() + read_pos_ + 4, length);
    read_pos_ += 4 + length;
    return Status::frame;
}

}  // namespace tandrel::tws
