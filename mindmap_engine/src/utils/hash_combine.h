/*
 * Builds one hash for a record out of its fields: an overload per field type yields a number, and
 * the combiner folds these into a running seed. Records, optionals and lists nest, because their
 * overloads call back into the same set.
 */
#pragma once
// Hashes of the engine's records: fields are folded in declaration order, lists by content in
// order, so that equal values built apart hash alike.
#include <QHashFunctions>
#include <QString>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace mindmap {

// The old seed is shifted into the sum, so the result depends on order: folding a then b generally
// differs from b then a.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

inline std::size_t hashValue(const QString& value) {
    return qHash(value, 0);
}
inline std::size_t hashValue(bool value) {
    return value ? 0x51ed27u : 0x2c1b3fu;
}
inline std::size_t hashValue(std::int64_t value) {
    return std::hash<std::int64_t>{}(value);
}
inline std::size_t hashValue(std::uint32_t value) {
    return std::hash<std::uint32_t>{}(value);
}
inline std::size_t hashValue(std::uint64_t value) {
    return std::hash<std::uint64_t>{}(value);
}
// Numeric equality treats -0.0 and 0.0 alike, so must the hash.
inline std::size_t hashValue(double value) {
    return std::hash<std::uint64_t>{}(value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value));
}
template <typename T>
requires std::is_enum_v<T> std::size_t hashValue(T value) {
    return std::hash<long long>{}(static_cast<long long>(value));
}
// Chosen for types with their own hash() member, which is how nested records take part.
template <typename T>
requires requires(const T& t) {
    t.hash();
}
std::size_t hashValue(const T& value) {
    return value.hash();
}
// Declared ahead so that the optional overload below can find it for an optional list.
template <typename T> std::size_t hashValue(const std::vector<T>& list);
// An empty optional has a fixed hash, and a present value is XORed so it differs from the bare
// value.
template <typename T> std::size_t hashValue(const std::optional<T>& value) {
    return value ? hashValue(*value) ^ 0x7f4a7c15u : 0x3b1f9d2eu;
}
template <typename T> std::size_t hashValue(const std::vector<T>& list) {
    // Starting from the length lets the element count take part too.
    std::size_t seed = list.size();
    for (const T& item : list) {
        hashCombine(seed, hashValue(item));
    }
    return seed;
}

template <typename... Fields> std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (hashCombine(seed, hashValue(fields)), ...);
    return seed;
}

} // namespace mindmap
