// Result<T>: a value or an error text, the one way our modules report failures. A module whose
// callers tell errors apart gives its own error type as the second parameter.
// Nothing is thrown across module boundaries; library exceptions are caught at the call.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quov {

struct Error {
    std::string message;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(state_); }
    const std::string& error_text() const
        requires std::is_same_v<E, Error>
    {
        return error().message;
    }

private:
    std::variant<T, E> state_;
};

template <>
class [[nodiscard]] Result<void, Error> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }
    const std::string& error_text() const { return error_.message; }

private:
    Error error_;
    bool ok_ = true;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace quov
