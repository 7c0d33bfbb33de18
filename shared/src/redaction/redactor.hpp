#pragma once
// Masks the secret values a run was given wherever its output may echo them: every occurrence
// becomes "[REDACTED]".
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::redaction {

inline constexpr std::string_view kRedacted = "[REDACTED]";

class Redactor {
public:
    // No secrets: redaction only removes NUL characters.
    Redactor();
    // Texts of 3 bytes or fewer are left out; the rest are kept longest first (equal lengths in
    // byte order), once each. Copies share the one list.
    explicit Redactor(std::span<const std::string> secrets);
    explicit Redactor(const std::vector<std::string>& secrets)
        : Redactor(std::span<const std::string>(secrets)) {}

    // A new redactor that also holds the values of `named` (and of `more`); names are ignored.
    Redactor extended(const std::map<std::string, std::string>& named,
                      const std::map<std::string, std::string>& more = {}) const;

    // Without NUL characters and with each secret, longest first, replaced left to right;
    // a later, shorter secret is also looked for in what was put in before it.
    std::string redact(std::string_view text) const;
    // The redacted text cut to its first `chars` characters (Unicode scalar values), no mark.
    std::string clip(std::string_view text, std::size_t chars) const;
    // The byte length of the longest secret, 0 without any: how much of a streamed text's tail
    // could still be the start of one.
    std::size_t longest() const { return secrets_->empty() ? 0 : secrets_->front().size(); }
    // The secrets as kept.
    const std::vector<std::string>& secrets() const { return *secrets_; }

private:
    std::shared_ptr<const std::vector<std::string>> secrets_;
};

// Redacts a text that arrives in pieces: the end of what came so far that could still be the
// start of a secret is held back until the next piece (or the finish) shows how it goes on, so a
// secret split between two pieces is still masked.
class StreamRedactor {
public:
    explicit StreamRedactor(Redactor redactor) : redactor_(std::move(redactor)) {}
    // What of the text so far is settled, redacted; cut between whole characters.
    std::string push(std::string_view piece);
    // The rest, redacted.
    std::string finish();

private:
    Redactor redactor_;
    std::string held_;
};

}  // namespace nubo::redaction
