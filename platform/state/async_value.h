#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QString>

namespace state {

/// Readable text of a stored exception, for error views and tests.
QString describeError(const std::exception_ptr& error);

/// Loading, data or error. A value that had data keeps it while it reloads or
/// fails, so views can go on showing the current data.
template <class T> class AsyncValue {
  public:
    enum class Kind { Loading, Data, Error };
    using ValueType = T;

    AsyncValue() = default;

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.kind_ = Kind::Data;
        v.value_ = std::move(value);
        return v;
    }
    static AsyncValue error(const std::exception_ptr& error) {
        AsyncValue v;
        v.kind_ = Kind::Error;
        v.error_ = error;
        return v;
    }

    /// Loading again, keeping the current data.
    [[nodiscard]] AsyncValue toLoading() const {
        AsyncValue v = *this;
        v.kind_ = Kind::Loading;
        v.error_ = nullptr;
        return v;
    }
    /// Failed, keeping the current data.
    [[nodiscard]] AsyncValue withError(const std::exception_ptr& error) const {
        AsyncValue v = *this;
        v.kind_ = Kind::Error;
        v.error_ = error;
        return v;
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool isLoading() const { return kind_ == Kind::Loading; }
    [[nodiscard]] bool isData() const { return kind_ == Kind::Data; }
    [[nodiscard]] bool hasError() const { return kind_ == Kind::Error; }
    [[nodiscard]] bool hasValue() const { return value_.has_value(); }

    /// The current data, also while loading or failed; null when there is none.
    [[nodiscard]] const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
    [[nodiscard]] const T& value() const {
        if (!value_)
            throw std::logic_error("AsyncValue has no data");
        return *value_;
    }
    [[nodiscard]] std::exception_ptr error() const { return error_; }
    [[nodiscard]] QString errorText() const { return describeError(error_); }

    bool operator==(const AsyncValue& other) const requires std::equality_comparable<T> {
        return kind_ == other.kind_ && value_ == other.value_ && error_ == other.error_;
    }

  private:
    Kind kind_ = Kind::Loading;
    std::optional<T> value_;
    std::exception_ptr error_;
};

} // namespace state
