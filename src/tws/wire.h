#pragma once
// The TWS API wire format, usable by either side of a connection.
//
// A message is a frame: a 4-byte big-endian payload length followed by the payload. A payload is
// a sequence of fields, each terminated by a NUL byte. Numbers travel as decimal text; an unset
// number (int max, double max, unset decimal) travels as an empty field. Quantities are decimal
// texts so fractional shares survive the trip.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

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
    std::string_view next_string();
    std::string next_string_copy() { return std::string(next_string()); }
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

    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t index_ = 0;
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

    // True when bytes of an unfinished frame are held (a stream that ends now ends mid-frame).
    bool mid_frame() const { return buffer_.size() > read_pos_; }
    bool failed() const { return failed_; }
    // The length field that made the stream corrupt (valid once failed()).
    std::uint32_t bad_length_value() const { return bad_length_; }
    std::size_t buffered() const { return buffer_.size() - read_pos_; }

private:
    std::string buffer_;
    std::size_t read_pos_ = 0;
    std::size_t max_frame_;
    bool failed_ = false;
    std::uint32_t bad_length_ = 0;
};

}  // namespace tandrel::tws
