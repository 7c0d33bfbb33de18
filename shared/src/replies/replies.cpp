#include "shared/src/replies/replies.hpp"

#include "core/text.hpp"
#include "shared/src/links/links.hpp"

#include <nlohmann/json.hpp>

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

}  // namespace nubo::replies
