#pragma once
// The TWS API wire format, usable by either side of a connection.
//
// A message is a frame: a 4-byte big-endian payload length followed by the payload. A payload is
// a sequence of fields, each terminated by a NUL byte. Numbers travel as decimal text; an unset
// number (int max, double max, unset decimal) travels as an empty field. Quantities are decimal
// texts so fractional shares survive the trip.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tws/wire_numbers.h"

namespace tandrel::tws {

// The largest payload either side accepts; a length above it means the stream is corrupt.
inline constexpr std::size_t kMaxFrameSize = 16u * 1024u * 1024u;

inline constexpr int kUnsetInt = std::numeric_limits<int>::max();
inline constexpr std::int64_t kUnsetLong = std::numeric_limits<std::int64_t>::max();
inline constexpr double kUnsetDouble = std::numeric_limits<double>::max();
// Quantities are carried as doubles here; the unset quantity is the same sentinel as a double.
inline constexpr double kUnsetDecimal = std::numeric_limits<double>::max();

// A field that cannot be read as what the message layout says it is, or a missing field.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends a frame (length prefix + payload) to out.
void append_frame(std::string& out, std::string_view payload);
std::string encode_frame(std::string_view payload);

// Text of a double as it goes on the wire: the shortest text that reads back to the same value,
// in plain notation for ordinary magnitudes ("0.5", "100", "1e-07" only for tiny values).
std::string format_double(double value);
// Appends format_double(value) without allocating.
void append_double(std::string& out, double value);

// Builds one payload field by field.
class FieldWriter {
public:
    FieldWriter() = default;
    // Room for a payload of `bytes` without growing on the way.
    explicit FieldWriter(std::size_t bytes) { payload_.reserve(bytes); }

    FieldWriter& add_int(std::int64_t value);
    FieldWriter& add_double(double value);
    // Quantity as decimal text.
    FieldWriter& add_decimal(double value);
    FieldWriter& add_string(std::string_view value);
    FieldWriter& add_bool(bool value);  // "1" / "0"
    FieldWriter& add_unset();           // empty field
    // Empty when the value is the unset sentinel, the number otherwise.
    FieldWriter& add_int_max(std::int64_t value);
    FieldWriter& add_double_max(double value);
    FieldWriter& add_decimal_max(double value);

    const std::string& payload() const { return payload_; }
    std::string take_payload() { return std::move(payload_); }
    std::string frame() const { return encode_frame(payload_); }
    std::size_t field_count() const { return fields_; }
    void clear() {
        payload_.clear();
        fields_ = 0;
    }

private:
    std::string payload_;
    std::size_t fields_ = 0;
};

// Reads one payload field by field. Every read that cannot be satisfied throws DecodeError
// naming the field's position and what was found; nothing reads past the payload.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : data_(payload) {}

    bool at_end() const { return pos_ >= data_.size(); }
    // Number of the next field to read, counting from 0.
    std::size_t index() const { return index_; }
    // Bytes not yet read; every field left takes at least one (its NUL).
    std::size_t remaining_bytes() const { return data_.size() - pos_; }

    // The raw text of the next field (a view into the payload).
    std::string_view next_string() {
        const std::size_t length = field_length();
        const char* begin = data_.data() + pos_;
        pos_ += length + 1;
        ++index_;
        return {begin, length};
    }
    std::string next_string_copy() { return std::string(next_string()); }
    // The next field's text into out (most fields are empty: those cost no library call).
    void next_string_into(std::string& out) {
        const std::string_view text = next_string();
        if (text.empty()) {
            out.clear();
        } else {
            out.assign(text.data(), text.size());
        }
    }
    // An empty field reads as 0 (as TWS itself decodes it).
    std::int64_t next_long();
    int next_int();
    double next_double();
    // An empty field reads as the unset sentinel.
    std::int64_t next_long_max();
    int next_int_max();
    double next_double_max();
    // A quantity; an empty field is kUnsetDecimal.
    double next_decimal();
    // "1"/"0" (any integer: non-zero is true), "true"/"false"; empty is false.
    bool next_bool();

    void skip(std::size_t count = 1);

private:
    [[noreturn]] void fail(std::string_view what, std::string_view text) const;
    [[noreturn]] void fail_missing() const;
    [[noreturn]] void fail_range(std::string_view text) const;
    int checked_int(std::int64_t value, std::string_view text) const {
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            fail_range(text);
        }
        return static_cast<int>(value);
    }
    // Length of the field at pos_ (up to its NUL); throws when there is none. The NULs of the
    // payload are found 64 bytes at a time into a bit mask, so reading a field is one bit scan
    // (fields are short: most under 8 bytes, most payloads under 64).
    std::size_t field_length() {
        while (nul_mask_ == 0) {
            if (scanned_ >= data_.size()) fail_missing();
            scan_block();
        }
        const std::size_t end = block_ + static_cast<std::size_t>(std::countr_zero(nul_mask_));
        nul_mask_ &= nul_mask_ - 1;
        return end - pos_;
    }
    // Marks the NULs of the next block of up to 64 bytes in nul_mask_ (bit i: byte block_ + i).
    void scan_block();

    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t index_ = 0;
    std::size_t block_ = 0;    // offset of the block nul_mask_ describes
    std::size_t scanned_ = 0;  // bytes looked at so far
    std::uint64_t nul_mask_ = 0;  // NULs of the block not yet consumed
};

// Incremental frame decoder over a byte stream. Feed bytes as they arrive; take complete
// payloads out one by one. A length above the cap is a corrupt stream: the decoder stops and
// reports it (the connection must be dropped, as no later boundary can be trusted). An empty
// frame is passed on as an empty payload; the reader of it decides.
class FrameDecoder {
public:
    enum class Status { frame, need_more, bad_length };

    explicit FrameDecoder(std::size_t max_frame = kMaxFrameSize) : max_frame_(max_frame) {}

    void feed(const char* data, std::size_t size);
    void feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }

    // On Status::frame, payload views the frame's bytes; the view stays valid until the next
    // call to feed() or next().
    Status next(std::string_view& payload);

    // feed() and next() in one, without copying the bytes when no unfinished frame is held:
    // on_frame(payload) is called for each complete frame, the view valid during the call, for
    // as long as it returns true. The bytes it did not reach (an unfinished last frame, or what
    // followed the frame it stopped at) are kept as feed() keeps them. False when the stream is
    // corrupt (a length above the cap), true otherwise.
    template <typename OnFrame>
    bool feed_frames(const char* data, std::size_t size, OnFrame&& on_frame);

    // True when bytes of an unfinished frame are held (a stream that ends now ends mid-frame).
    bool mid_frame() const { return buffer_.size() > read_pos_; }
    bool failed() const { return failed_; }
    // The length field that made the stream corrupt (valid once failed()).
    std::uint32_t bad_length_value() const { return bad_length_; }
    std::size_t buffered() const { return buffer_.size() - read_pos_; }

private:
    static std::uint32_t read_length(const char* p) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
               std::uint32_t{u[3]};
    }

    std::string buffer_;
    std::size_t read_pos_ = 0;
    std::size_t max_frame_;
    bool failed_ = false;
    std::uint32_t bad_length_ = 0;
};

template <typename OnFrame>
bool FrameDecoder::feed_frames(const char* data, std::size_t size, OnFrame&& on_frame) {
    if (failed_) return false;
    std::size_t at = 0;
    if (buffered() != 0) {
        // Frames fed before and not yet taken go first.
        std::string_view held;
        Status status;
        while ((status = next(held)) == Status::frame) {
            if (!on_frame(held)) {
                feed(data, size);
                return true;
            }
        }
        if (status == Status::bad_length) return false;
    }
    if (buffered() != 0) {
        // An unfinished frame is held: completed from the first new bytes, through the buffer.
        if (buffered() < 4) {
            const std::size_t take = std::min<std::size_t>(4 - buffered(), size);
            feed(data, take);
            at = take;
            if (buffered() < 4) return true;
        }
        const std::uint32_t length = read_length(buffer_.data() + read_pos_);
        if (length > max_frame_) {
            failed_ = true;
            bad_length_ = length;
            return false;
        }
        const std::size_t missing = 4 + std::size_t{length} - buffered();
        const std::size_t take = std::min(missing, size - at);
        feed(data + at, take);
        at += take;
        if (take < missing) return true;
        std::string_view payload;
        next(payload);
        if (!on_frame(payload)) {
            feed(data + at, size - at);
            return true;
        }
    }
    while (size - at >= 4) {
        const std::uint32_t length = read_length(data + at);
        if (length > max_frame_) {
            failed_ = true;
            bad_length_ = length;
            return false;
        }
        if (size - at - 4 < length) break;
        const std::string_view payload(data + at + 4, length);
        at += 4 + length;
        if (!on_frame(payload)) break;
    }
    feed(data + at, size - at);
    return true;
}

// ---- FieldReader's reads, inline: they run for every field of every message.

inline std::int64_t FieldReader::next_long() {
    const auto text = next_string();
    if (text.empty()) return 0;
    std::int64_t value = 0;
    if (!numbers::parse_long(text, value)) fail("an integer", text);
    return value;
}

inline int FieldReader::next_int() {
    const auto text = next_string();
    if (text.empty()) return 0;
    std::int64_t value = 0;
    if (!numbers::parse_long(text, value)) fail("an integer", text);
    return checked_int(value, text);
}

inline double FieldReader::next_double() {
    const auto text = next_string();
    if (text.empty()) return 0.0;
    double value = 0;
    if (!numbers::parse_double(text, value)) fail("a number", text);
    return value;
}

inline std::int64_t FieldReader::next_long_max() {
    const auto text = next_string();
    if (text.empty()) return kUnsetLong;
    std::int64_t value = 0;
    if (!numbers::parse_long(text, value)) fail("an integer", text);
    return value;
}

inline int FieldReader::next_int_max() {
    const auto text = next_string();
    if (text.empty()) return kUnsetInt;
    std::int64_t value = 0;
    if (!numbers::parse_long(text, value)) fail("an integer", text);
    return checked_int(value, text);
}

inline double FieldReader::next_double_max() {
    const auto text = next_string();
    if (text.empty()) return kUnsetDouble;
    double value = 0;
    if (!numbers::parse_double(text, value)) fail("a number", text);
    return value;
}

inline double FieldReader::next_decimal() {
    const auto text = next_string();
    // TWS writes an unset quantity as empty or as one of the max values of its number types.
    if (text.empty() || text == "2147483647" || text == "9223372036854775807" ||
        text == "1.7976931348623157E308") {
        return kUnsetDecimal;
    }
    double value = 0;
    if (!numbers::parse_double(text, value) || !std::isfinite(value)) fail("a decimal quantity", text);
    return value;
}

inline bool FieldReader::next_bool() {
    const auto text = next_string();
    if (text.size() == 1 && (text[0] == '0' || text[0] == '1')) return text[0] == '1';
    if (text.empty() || text == "false" || text == "False") return false;
    if (text == "true" || text == "True") return true;
    std::int64_t value = 0;
    if (!numbers::parse_long(text, value)) fail("a flag (0/1)", text);
    return value != 0;
}

inline void FieldReader::skip(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) next_string();
}

}  // namespace tandrel::tws
