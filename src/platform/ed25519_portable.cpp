#include "platform/ed25519_portable.h"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/sha512_portable.h"

namespace tandrel::platform::ed25519_portable {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
using u128 = unsigned __int128;

// ---- The field GF(p), p = 2^255 - 19, in five limbs of 51 bits. -------------------------------
// Every operation leaves its limbs below 2^52, which keeps the products of mul inside 128 bits
// and lets sub add 2p without underflow.

constexpr std::uint64_t kLimbMask = (std::uint64_t{1} << 51) - 1;

struct Fe {
    std::array<std::uint64_t, 5> v{};
};

Fe fe_small(std::uint64_t x) { return Fe{{x, 0, 0, 0, 0}}; }

Fe carry(std::array<u128, 5> t) {
    Fe r;
    for (int i = 0; i < 4; ++i) {
        t[i + 1] += t[i] >> 51;
        r.v[i] = static_cast<std::uint64_t>(t[i]) & kLimbMask;
    }
    r.v[4] = static_cast<std::uint64_t>(t[4]) & kLimbMask;
    const u128 wrapped = (t[4] >> 51) * 19 + r.v[0];  // 2^255 = 19 modulo p
    r.v[0] = static_cast<std::uint64_t>(wrapped) & kLimbMask;
    r.v[1] += static_cast<std::uint64_t>(wrapped >> 51);
    return r;
}

Fe fe_add(const Fe& a, const Fe& b) {
    std::array<u128, 5> t{};
    for (int i = 0; i < 5; ++i) t[i] = u128{a.v[i]} + b.v[i];
    return carry(t);
}

Fe fe_sub(const Fe& a, const Fe& b) {
    // a + 2p - b, limb by limb.
    constexpr std::array<std::uint64_t, 5> two_p = {0xFFFFFFFFFFFDA, 0xFFFFFFFFFFFFE, 0xFFFFFFFFFFFFE,
                                                    0xFFFFFFFFFFFFE, 0xFFFFFFFFFFFFE};
    std::array<u128, 5> t{};
    for (int i = 0; i < 5; ++i) t[i] = u128{a.v[i]} + two_p[i] - b.v[i];
    return carry(t);
}

Fe fe_neg(const Fe& a) { return fe_sub(Fe{}, a); }

Fe fe_mul(const Fe& a, const Fe& b) {
    const auto& x = a.v;
    const auto& y = b.v;
    const std::uint64_t y1_19 = y[1] * 19, y2_19 = y[2] * 19, y3_19 = y[3] * 19, y4_19 = y[4] * 19;
    std::array<u128, 5> t{};
    t[0] = u128{x[0]} * y[0] + u128{x[1]} * y4_19 + u128{x[2]} * y3_19 + u128{x[3]} * y2_19 + u128{x[4]} * y1_19;
    t[1] = u128{x[0]} * y[1] + u128{x[1]} * y[0] + u128{x[2]} * y4_19 + u128{x[3]} * y3_19 + u128{x[4]} * y2_19;
    t[2] = u128{x[0]} * y[2] + u128{x[1]} * y[1] + u128{x[2]} * y[0] + u128{x[3]} * y4_19 + u128{x[4]} * y3_19;
    t[3] = u128{x[0]} * y[3] + u128{x[1]} * y[2] + u128{x[2]} * y[1] + u128{x[3]} * y[0] + u128{x[4]} * y4_19;
    t[4] = u128{x[0]} * y[4] + u128{x[1]} * y[3] + u128{x[2]} * y[2] + u128{x[3]} * y[1] + u128{x[4]} * y[0];
    return carry(t);
}

Fe fe_sq(const Fe& a) { return fe_mul(a, a); }

// a^e for an exponent given as 32 little-endian bytes (public exponents only).
Fe fe_pow(const Fe& a, const Bytes32& e) {
    Fe r = fe_small(1);
    for (int bit = 255; bit >= 0; --bit) {
        r = fe_sq(r);
        if ((e[bit / 8] >> (bit % 8)) & 1) r = fe_mul(r, a);
    }
    return r;
}

Bytes32 exponent(std::uint8_t low, std::uint8_t high) {
    Bytes32 e;
    e.fill(0xFF);
    e[0] = low;
    e[31] = high;
    return e;
}

Fe fe_invert(const Fe& a) { return fe_pow(a, exponent(0xEB, 0x7F)); }       // p - 2
Fe fe_pow_p58(const Fe& a) { return fe_pow(a, exponent(0xFD, 0x0F)); }      // (p - 5) / 8

// The 255 low bits of s as a field element (not necessarily reduced).
Fe fe_from_bytes(const std::uint8_t* s) {
    std::array<std::uint64_t, 4> w{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | s[8 * i + j];
    }
    Fe r;
    r.v[0] = w[0] & kLimbMask;
    r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kLimbMask;
    r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kLimbMask;
    r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kLimbMask;
    r.v[4] = (w[3] >> 12) & kLimbMask;
    return r;
}

// The unique encoding of a, fully reduced modulo p.
Bytes32 fe_to_bytes(const Fe& a) {
    std::array<u128, 5> t{};
    for (int i = 0; i < 5; ++i) t[i] = a.v[i];
    Fe h = carry(t);
    for (int i = 0; i < 5; ++i) t[i] = h.v[i];
    h = carry(t);  // now every limb is below 2^51 and h < 2^255
    // q = 1 exactly when h >= p, that is when h + 19 reaches 2^255.
    std::uint64_t q = (h.v[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i) q = (h.v[i] + q) >> 51;
    h.v[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        h.v[i + 1] += h.v[i] >> 51;
        h.v[i] &= kLimbMask;
    }
    h.v[4] &= kLimbMask;
    Bytes32 out{};
    const std::array<std::uint64_t, 4> w = {
        h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38), (h.v[2] >> 26) | (h.v[3] << 25),
        (h.v[3] >> 39) | (h.v[4] << 12)};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
    }
    return out;
}

bool fe_equal(const Fe& a, const Fe& b) { return fe_to_bytes(a) == fe_to_bytes(b); }
bool fe_is_zero(const Fe& a) { return fe_to_bytes(a) == Bytes32{}; }
bool fe_is_odd(const Fe& a) { return (fe_to_bytes(a)[0] & 1) != 0; }

// ---- Points of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in extended coordinates
// (X : Y : Z : T), x = X/Z, y = Y/Z, x*y = T/Z. -------------------------------------------------

struct Point {
    Fe x, y, z, t;
};

struct CurveConstants {
    Fe d;
    Fe d2;
    Fe sqrt_minus_one;
};

const CurveConstants& constants() {
    static const CurveConstants c = [] {
        CurveConstants k;
        k.d = fe_mul(fe_neg(fe_small(121665)), fe_invert(fe_small(121666)));  // -121665/121666
        k.d2 = fe_add(k.d, k.d);
        k.sqrt_minus_one = fe_pow(fe_small(2), exponent(0xFB, 0x1F));        // 2^((p - 1) / 4)
        return k;
    }();
    return c;
}

Point identity() { return Point{Fe{}, fe_small(1), fe_small(1), Fe{}}; }

Point point_add(const Point& p, const Point& q) {
    const Fe a = fe_mul(fe_sub(p.y, p.x), fe_sub(q.y, q.x));
    const Fe b = fe_mul(fe_add(p.y, p.x), fe_add(q.y, q.x));
    const Fe c = fe_mul(fe_mul(p.t, constants().d2), q.t);
    const Fe zz = fe_mul(p.z, q.z);
    const Fe d = fe_add(zz, zz);
    const Fe e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
    return Point{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

Point point_double(const Point& p) {
    const Fe a = fe_sq(p.x);
    const Fe b = fe_sq(p.y);
    const Fe zz = fe_sq(p.z);
    const Fe c = fe_add(zz, zz);
    const Fe h = fe_add(a, b);
    const Fe e = fe_sub(h, fe_sq(fe_add(p.x, p.y)));
    const Fe g = fe_sub(a, b);
    const Fe f = fe_add(c, g);
    return Point{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

Point point_negate(const Point& p) { return Point{fe_neg(p.x), p.y, p.z, fe_neg(p.t)}; }

// [scalar]P for a 32-byte little-endian scalar (public scalars only: variable time).
Point scalar_multiply(const Bytes32& scalar, const Point& p) {
    Point r = identity();
    for (int bit = 255; bit >= 0; --bit) {
        r = point_double(r);
        if ((scalar[bit / 8] >> (bit % 8)) & 1) r = point_add(r, p);
    }
    return r;
}

Bytes32 encode(const Point& p) {
    const Fe z_inverse = fe_invert(p.z);
    const Fe x = fe_mul(p.x, z_inverse);
    Bytes32 out = fe_to_bytes(fe_mul(p.y, z_inverse));
    if (fe_is_odd(x)) out[31] |= 0x80;
    return out;
}

// Decoding with the canonical checks: y below p, a square root of (y^2 - 1) / (d y^2 + 1), and
// no "negative zero" x.
std::optional<Point> decode(const std::uint8_t* s) {
    Bytes32 y_bytes{};
    for (int i = 0; i < 32; ++i) y_bytes[i] = s[i];
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    const Fe y = fe_from_bytes(y_bytes.data());
    if (fe_to_bytes(y) != y_bytes) return std::nullopt;

    const Fe one = fe_small(1);
    const Fe yy = fe_sq(y);
    const Fe u = fe_sub(yy, one);
    const Fe v = fe_add(fe_mul(constants().d, yy), one);
    const Fe v3 = fe_mul(fe_sq(v), v);
    const Fe v7 = fe_mul(fe_sq(v3), v);
    Fe x = fe_mul(fe_mul(u, v3), fe_pow_p58(fe_mul(u, v7)));  // u v^3 (u v^7)^((p-5)/8)
    const Fe vxx = fe_mul(v, fe_sq(x));
    if (!fe_equal(vxx, u)) {
        if (!fe_equal(vxx, fe_neg(u))) return std::nullopt;
        x = fe_mul(x, constants().sqrt_minus_one);
    }
    if (fe_is_zero(x) && x_odd) return std::nullopt;
    if (fe_is_odd(x) != x_odd) x = fe_neg(x);
    return Point{x, y, one, fe_mul(x, y)};
}

const Point& base_point() {
    // y = 4/5 with x even.
    static const Point b = [] {
        Bytes32 encoded;
        encoded.fill(0x66);
        encoded[0] = 0x58;
        return *decode(encoded.data());
    }();
    return b;
}

// ---- Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493. ------

using Scalar = std::array<std::uint64_t, 4>;  // little-endian 64-bit words

constexpr Scalar kOrder = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0x0000000000000000, 0x1000000000000000};

bool less_than_order(const Scalar& a) {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != kOrder[i]) return a[i] < kOrder[i];
    }
    return false;
}

void subtract_order(Scalar& a) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 diff = u128{a[i]} - kOrder[i] - borrow;
        a[i] = static_cast<std::uint64_t>(diff);
        borrow = static_cast<std::uint64_t>(diff >> 64) & 1;
    }
}

Scalar scalar_from_bytes(const std::uint8_t* s) {
    Scalar a{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 7; j >= 0; --j) a[i] = (a[i] << 8) | s[8 * i + j];
    }
    return a;
}

Bytes32 scalar_to_bytes(const Scalar& a) {
    Bytes32 out{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(a[i] >> (8 * j));
    }
    return out;
}

// A 64-byte little-endian number modulo L, bit by bit from the top: r stays below L < 2^253,
// so 2r + 1 fits in 256 bits.
Scalar reduce_wide(const std::array<std::uint8_t, 64>& wide) {
    Scalar r{};
    for (int bit = 511; bit >= 0; --bit) {
        for (int i = 3; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
        r[0] = (r[0] << 1) | ((wide[bit / 8] >> (bit % 8)) & 1);
        if (!less_than_order(r)) subtract_order(r);
    }
    return r;
}

}  // namespace

bool verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    const auto* a_bytes = reinterpret_cast<const std::uint8_t*>(public_key.data());
    const auto* r_bytes = reinterpret_cast<const std::uint8_t*>(signature.data());
    const auto* s_bytes = r_bytes + 32;

    const Scalar s = scalar_from_bytes(s_bytes);
    if (!less_than_order(s)) return false;
    const auto a = decode(a_bytes);
    if (!a) return false;

    portable::Sha512 hash;
    hash.update(signature.substr(0, 32));
    hash.update(public_key);
    hash.update(message);
    const Scalar k = reduce_wide(hash.finish());

    // R must be the encoding of [S]B - [k]A: a non-canonical or invalid R never matches.
    const Point check = point_add(scalar_multiply(scalar_to_bytes(s), base_point()),
                                  point_negate(scalar_multiply(scalar_to_bytes(k), *a)));
    const Bytes32 encoded = encode(check);
    for (int i = 0; i < 32; ++i) {
        if (encoded[i] != r_bytes[i]) return false;
    }
    return true;
}

}  // namespace tandrel::platform::ed25519_portable
