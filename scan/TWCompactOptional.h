/*
 * Stores an optional value in the space of the plain one by giving up one state of the type to
 * mean "nothing here". The Traits class names that state, recognises it and adjusts incoming
 * values. Constructors, assignments and emplace() route input through present() or absent(), and
 * readers decide by isAbsent(), so a new type needs only a new Traits class with these three
 * functions.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

// An optional that keeps "absent" inside the value itself (a null byte
// array or string, an invalid date, a reserved number), so a scan node with
// a dozen optional fields stays small. It reads like std::optional and
// converts to and from it.
template <typename T, typename Traits>
class TWCompactOptional {
public:
    using value_type = T;

    TWCompactOptional() noexcept(noexcept(Traits::absent())) : v_(Traits::absent()) {}
    TWCompactOptional(std::nullopt_t) noexcept(noexcept(Traits::absent())) : v_(Traits::absent()) {}
    TWCompactOptional(const T& v) : v_(Traits::present(v)) {}
    TWCompactOptional(T&& v) : v_(Traits::present(std::move(v))) {}
    // An engaged optional can still arrive as absent when it holds the reserved state itself, such
    // as LLONG_MIN or an invalid date.
    TWCompactOptional(const std::optional<T>& o) : v_(o ? Traits::present(*o) : Traits::absent()) {}

    TWCompactOptional& operator=(std::nullopt_t) {
        v_ = Traits::absent();
        return *this;
    }
    TWCompactOptional& operator=(const T& v) {
        v_ = Traits::present(v);
        return *this;
    }
    TWCompactOptional& operator=(T&& v) {
        v_ = Traits::present(std::move(v));
        return *this;
    }
    TWCompactOptional& operator=(const std::optional<T>& o) {
        v_ = o ? Traits::present(*o) : Traits::absent();
        return *this;
    }

    bool has_value() const noexcept { return !Traits::isAbsent(v_); }
    explicit operator bool() const noexcept { return has_value(); }

    // Unchecked, as in std::optional, but an absent object yields its marker here, for example
    // LLONG_MIN. Test first, or use value(), which throws.
    const T& operator*() const& noexcept { return v_; }
    const T* operator->() const noexcept { return &v_; }
    const T& value() const& {
        if (!has_value())
            throw std::bad_optional_access();
        return v_;
    }
    template <typename U>
    T value_or(U&& fallback) const& {
        // The fallback is converted to T only when the value is absent.
        return has_value() ? v_ : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() noexcept { v_ = Traits::absent(); }
    template <typename... Args>
    const T& emplace(Args&&... args) {
        // Builds a complete T first, since present() has to see the finished value before it is
        // stored.
        v_ = Traits::present(T(std::forward<Args>(args)...));
        return v_;
    }

    operator std::optional<T>() const { return has_value() ? std::optional<T>(v_) : std::nullopt; }

    friend bool operator==(const TWCompactOptional& a, const TWCompactOptional& b) {
        // Presence is compared first and the stored value only when both have one. That keeps an
        // absent string apart from an empty one, which Qt's own == treats as equal.
        return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == b.v_);
    }
    friend bool operator==(const TWCompactOptional& a, std::nullopt_t) { return !a.has_value(); }
    // Absent equals no plain value, not even the marker: an absent TWOptionalInt64 compared with
    // LLONG_MIN is false.
    friend bool operator==(const TWCompactOptional& a, const T& b) { return a.has_value() && a.v_ == b; }
    friend bool operator==(const TWCompactOptional& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == *b);
    }

private:
    // Holds either the value or the marker. The accessors hand out only const access, so nothing
    // can be written here without passing through the Traits.
    T v_;
};

namespace twcompact {

// LLONG_MIN is the one number that cannot be held: present() passes it through and it reads back
// as absent. Zero and -1 are ordinary values.
struct Int64Traits {
    static constexpr qint64 absent() noexcept { return LLONG_MIN; }
    static qint64 present(qint64 v) { return v; }
    static bool isAbsent(qint64 v) noexcept { return v == LLONG_MIN; }
};

// Same rule with INT_MIN as the reserved number.
struct IntTraits {
    static constexpr int absent() noexcept { return INT_MIN; }
    static int present(int v) { return v; }
    static bool isAbsent(int v) noexcept { return v == INT_MIN; }
};

// An empty value is still a value: it is kept apart from "absent".
struct BytesTraits {
    static QByteArray absent() noexcept { return QByteArray(); }
    // Null marks absence, so a null array passed in as a value is exchanged for one that is empty
    // but not null.
    static QByteArray present(QByteArray v) { return v.isNull() ? QByteArray("") : v; }
    static bool isAbsent(const QByteArray& v) noexcept { return v.isNull(); }
};

// Relies on the same split between null and empty as BytesTraits.
struct StringTraits {
    static QString absent() noexcept { return QString(); }
    static QString present(QString v) { return v.isNull() ? QString(QLatin1String("")) : v; }
    static bool isAbsent(const QString& v) noexcept { return v.isNull(); }
};

// An invalid date reads as absent.
struct DateTraits {
    static QDateTime absent() noexcept { return QDateTime(); }
    // No substitute exists for an invalid date, so assigning one has the same effect as reset().
    static QDateTime present(QDateTime v) { return v; }
    static bool isAbsent(const QDateTime& v) noexcept { return !v.isValid(); }
};

}  // namespace twcompact

using TWOptionalInt64 = TWCompactOptional<qint64, twcompact::Int64Traits>;
using TWOptionalInt = TWCompactOptional<int, twcompact::IntTraits>;
using TWOptionalBytes = TWCompactOptional<QByteArray, twcompact::BytesTraits>;
using TWOptionalString = TWCompactOptional<QString, twcompact::StringTraits>;
using TWOptionalDate = TWCompactOptional<QDateTime, twcompact::DateTraits>;
