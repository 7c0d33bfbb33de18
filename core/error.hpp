#pragma once
// Errors are values: every fallible operation returns Result<T>. An Error carries the sentence
// meant for the person or agent, the context that callers added on the way up, and, for
// database errors, the SQLSTATE.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace nubo {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A database error keeps its five-character SQLSTATE so callers can tell conflicts apart, and
    // the name of the constraint it broke, when it names one.
    static Error sql(std::string message, std::string sqlstate, std::string constraint = {}) {
        Error e(std::move(message));
        e.sqlstate_ = std::move(sqlstate);
        e.constraint_ = std::move(constraint);
        return e;
    }

    // An operating-system failure keeps its errno, so that a full disk can be told from the rest.
    static Error os(std::string message, int errnum) {
        Error e(std::move(message));
        e.os_errno_ = errnum;
        return e;
    }

    // A refusal: the sentence is the answer meant for the person ("this run has already been
    // retried"), so a route may show it. Every other error is a fault, whose words stay in the log.
    static Error refusal(std::string sentence) {
        Error e(std::move(sentence));
        e.refusal_ = true;
        return e;
    }

    // The innermost sentence, without any context.
    const std::string& message() const { return message_; }
    const std::string& sqlstate() const { return sqlstate_; }
    // Empty unless a database error named its constraint.
    const std::string& constraint() const { return constraint_; }
    // 0 when the cause was not an operating-system error.
    int os_errno() const { return os_errno_; }
    // Made by refusal(), whatever context was added since.
    bool is_refusal() const { return refusal_; }
    // Context added by callers, outermost first.
    const std::vector<std::string>& context() const { return context_; }

    // Adds an outer layer of context ("reading config.yaml") and returns the error.
    Error& add_context(std::string outer) & {
        context_.insert(context_.begin(), std::move(outer));
        return *this;
    }
    Error&& add_context(std::string outer) && {
        context_.insert(context_.begin(), std::move(outer));
        return std::move(*this);
    }

    // The outermost layer alone: the last context added, else the message.
    const std::string& outermost() const { return context_.empty() ? message_ : context_.front(); }

    // "outer: inner: message": the whole chain on one line.
    std::string what() const {
        std::string out;
        for (const auto& c : context_) {
            out += c;
            out += ": ";
        }
        out += message_;
        return out;
    }

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::string sqlstate_;
    std::string constraint_;
    int os_errno_ = 0;
    bool refusal_ = false;
    std::vector<std::string> context_;
};

// Whether the error, through any layer of its chain, means that a disk is full: the database's
// SQLSTATE 53100, errno ENOSPC, or a layer whose words say so. Routes answer 507 for it.
bool disk_full(const Error& e);

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace nubo

// Early return on error: `auto v = NUBO_TRY(parse(x));`. Uses a GNU statement expression,
// which g++ and clang both accept.
#define NUBO_TRY(expr)                                                        \
    ({                                                                        \
        auto&& nubo_try_r_ = (expr);                                          \
        if (!nubo_try_r_) return std::unexpected(std::move(nubo_try_r_).error()); \
        std::move(nubo_try_r_).value();                                       \
    })
