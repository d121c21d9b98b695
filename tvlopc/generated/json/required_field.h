#pragma once
// A record field without a default: unset until assigned. Reading it unset, or writing its
// record to JSON, raises UnsetFieldError naming the field, so a half-read row never passes
// for a complete one.
#include <QString>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>

class UnsetFieldError : public std::logic_error {
public:
    explicit UnsetFieldError(const char* field);
    const char* field() const { return _field; }

private:
    const char* _field;
};

template <std::size_t N> struct FieldName {
    constexpr FieldName(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

template <class T, FieldName Name> class Required {
public:
    Required() = default;
    Required(T value) : _value(std::move(value)) {}

    Required& operator=(T value) {
        _value = std::move(value);
        return *this;
    }

    static constexpr const char* name() { return Name.text; }
    bool has_value() const { return _value.has_value(); }
    void reset() { _value.reset(); }

    const T& value() const {
        if (!_value) {
            throw UnsetFieldError(name());
        }
        return *_value;
    }
    T& value() {
        if (!_value) {
            throw UnsetFieldError(name());
        }
        return *_value;
    }
    operator const T&() const { return value(); }
    const T& operator*() const { return value(); }
    T& operator*() { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // The raw slot, unset included (equality of records, diagnostics).
    const std::optional<T>& slot() const { return _value; }

private:
    std::optional<T> _value;
};

inline UnsetFieldError::UnsetFieldError(const char* field)
    : std::logic_error(std::string("字段 '") + field + "' 尚未赋值"), _field(field) {}
