#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace ostrel::base {

// Why an operation of the core failed. The message is what the user is
// shown, word for word; the error number, when the system gave one, lets a
// caller tell causes apart (ENOSPC, ENOENT, ...).
struct Error {
    std::string message;
    int number { 0 };

    static Error FromErrno(std::string message, int number = errno) { return Error { std::move(message), number }; }
};

// The result of an operation that can fail: a value or an Error. The core
// reports every failure of the world outside (files, ports, the system) this
// way; the adapters turn the error into a message for the user. A result must
// be looked at: dropping one is a compile error.
template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_content(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_content(std::in_place_index<1>, std::move(error))
    {
    }

    bool Ok() const { return m_content.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // Only when Ok().
    T& Value() & { return std::get<0>(m_content); }
    const T& Value() const& { return std::get<0>(m_content); }
    T&& Value() && { return std::get<0>(std::move(m_content)); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }

    // Only when not Ok().
    const Error& GetError() const { return std::get<1>(m_content); }

private:
    std::variant<T, Error> m_content;
};

// The result of an operation that gives nothing back but can fail.
template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }

    // Only when not Ok().
    const Error& GetError() const { return m_error; }

private:
    Error m_error;
    bool m_failed { false };
};

using Status = Result<void>;

// Passes an error on to the caller: `OSTREL_TRY(file.Write(text));`.
#define OSTREL_TRY(expression)                                   \
    do {                                                         \
        if (auto ostrelTryResult = (expression); !ostrelTryResult) \
            return ostrelTryResult.GetError();                   \
    } while (false)

}
