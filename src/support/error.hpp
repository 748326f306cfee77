#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace kestrova {

// A typed payload an error may carry (dependency failures, API failures, the business-failure
// sentinel). Subsystems derive from it; `Error::find<T>()` looks it up through wrapping.
class ErrorDetail {
public:
    virtual ~ErrorDetail() = default;
};

// An error is a value: its full message, an optional wrapped cause and an optional detail.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
        : message_(std::move(message)), detail_(std::move(detail)) {}

    // An error whose message is already built around `cause`'s text; the cause stays reachable.
    static Error wrapping(std::string message, const Error& cause,
                          std::shared_ptr<const ErrorDetail> detail = nullptr) {
        Error e(std::move(message), std::move(detail));
        e.cause_ = std::make_shared<const Error>(cause);
        return e;
    }

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    const ErrorDetail* detail() const { return detail_.get(); }

    // The first detail of type T on this error or any error it wraps.
    template <class T>
    const T* find() const {
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (auto* d = dynamic_cast<const T*>(e->detail())) return d;
        }
        return nullptr;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::shared_ptr<const ErrorDetail> detail_;
};

// The outcome of an operation that can fail: its value or its error, which the caller must look
// at (an alias could not carry the attribute).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> outcome) : std::expected<T, Error>(std::move(outcome)) {}
};

class [[nodiscard]] Status : public std::expected<void, Error> {
public:
    using std::expected<void, Error>::expected;
    Status(std::expected<void, Error> outcome) : std::expected<void, Error>(std::move(outcome)) {}
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace kestrova

// Returns the error of the expression (a Status or a Result) from the enclosing function, which
// returns a Status or a Result of any type; on success it goes on. The expression may name a Result
// the caller keeps using: it is neither copied nor moved unless it holds an error.
// Both macros give their hidden variable a name unique per use (__COUNTER__), so that two uses on
// one line (inside a macro of the caller's) and nested uses neither clash nor shadow each other.
#define KESTROVA_TRY(...) KESTROVA_TRY_THROUGH(KESTROVA_CONCAT(kestrova_try_outcome_, __COUNTER__), __VA_ARGS__)
#define KESTROVA_TRY_THROUGH(outcome, ...)                                                                 \
    do {                                                                                                   \
        if (auto&& outcome = (__VA_ARGS__); !outcome) return ::kestrova::fail(std::move(outcome).error()); \
    } while (false)

// Declares `var` as the value of the expression (a Result), or returns its error from the enclosing
// function, which returns a Status or a Result of any type. One line at the call site:
//     KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(env));
#define KESTROVA_TRY_ASSIGN(var, ...) \
    KESTROVA_TRY_ASSIGN_THROUGH(KESTROVA_CONCAT(kestrova_try_assign_outcome_, __COUNTER__), var, __VA_ARGS__)
#define KESTROVA_TRY_ASSIGN_THROUGH(outcome, var, ...)                 \
    auto outcome = (__VA_ARGS__);                                      \
    if (!outcome) return ::kestrova::fail(std::move(outcome).error()); \
    auto var = std::move(*outcome)
#define KESTROVA_CONCAT(a, b) KESTROVA_CONCAT_INNER(a, b)
#define KESTROVA_CONCAT_INNER(a, b) a##b
