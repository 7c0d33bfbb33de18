#include "shared/src/app_control/app_control.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace nubo::app_control {

namespace {

constexpr std::size_t kMaxAddressBytes = 2'048;
constexpr std::size_t kReplyChars = 300;

// The answers of the request card's own buttons say nothing of their own.
constexpr std::string_view kButtonDone = "Done";
constexpr std::string_view kButtonCannot = "I can't right now";

std::string answer(std::string_view reply) { return core::text::lower_ascii(core::text::trim(reply)); }

bool plain_yes(const std::string& a) { return a == "ok" || a == "okay" || a == "yes"; }

}  // namespace

bool help_url_ok(std::string_view address) {
    if (address.size() > kMaxAddressBytes) return false;
    auto url = core::url::parse(address);
    return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

bool is_help_done(std::string_view reply) {
    auto a = answer(reply);
    return a.starts_with("done") || a.starts_with("signed in") || plain_yes(a);
}

bool is_allow(std::string_view reply) {
    auto a = answer(reply);
    return a.starts_with("allow") || plain_yes(a);
}

std::string one_line(std::string_view text, std::size_t limit) {
    auto line = core::text::one_line(text);
    return std::string(core::text::first_chars(line, limit));
}

std::string help_note(std::string_view owner, std::string_view site, bool finished, std::string_view reply) {
    auto said = one_line(reply, kReplyChars);
    std::string said_part = said.empty() || said == kButtonDone || said == kButtonCannot ? "" : " They said: \"" + said + "\"";
    if (finished)
        return "[" + std::string(owner) + ", your owner, verified] finished in your browser on " + std::string(site) +
               "." + said_part + " Check the page with a snapshot and carry on.";
    return "[" + std::string(owner) + ", your owner, verified] could not help in your browser on " + std::string(site) +
           " right now." + said_part + " Finish another way, or say in your report what you would need.";
}

}  // namespace nubo::app_control
