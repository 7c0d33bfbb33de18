#include "shared/src/replies/replies.hpp"

#include "core/text.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/links/links.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace nubo::replies {

std::string reply_note(const nlohmann::json& payload) {
    if (!payload.is_object()) return {};
    auto reply_to = payload.find("reply_to");
    if (reply_to == payload.end() || !reply_to->is_string() || reply_to->get_ref<const std::string&>().empty())
        return {};
    const auto& to = reply_to->get_ref<const std::string&>();
    auto ref = links::link_ref(to);
    std::string thread;
    auto t = payload.find("thread");
    if (t != payload.end() && t->is_string() && !core::text::is_blank(t->get_ref<const std::string&>()))
        thread = " The thread so far:\n" + t->get<std::string>();
    return "\n\n(This is a reply in the thread under msg:" + ref + ". Your reply goes into the same thread." + thread +
           ")";
}

std::optional<Uuid> reply_root(const std::vector<inbox::InboxItem>& items) {
    std::optional<Uuid> root;
    for (const auto& item : items) {
        if (item.kind != "message") continue;
        std::optional<Uuid> answers;
        if (item.payload.is_object()) {
            auto it = item.payload.find("reply_to");
            if (it != item.payload.end() && it->is_string())
                answers = core::parse_uuid(it->get_ref<const std::string&>());
        }
        if (!answers || (root && *root != *answers)) return std::nullopt;
        root = answers;
    }
    return root;
}

std::optional<std::int64_t> channel_reply_ref(std::string_view text) {
    auto rest = core::text::trim(text);
    auto strip = [&](std::string_view prefix) {
        while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    };
    strip("msg:");
    strip("ch");
    strip("#");
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size() || n <= 0) return std::nullopt;
    return n;
}

}  // namespace nubo::replies
