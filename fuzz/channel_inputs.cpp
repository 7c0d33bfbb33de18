// What people and agents send to channels: the request bodies of the channel routes, and the
// message text that mentions, names and thread references are read from. Any input reads or is
// refused, never fails hard; tokens come back sorted and distinct, thread numbers positive.
#include "api/src/routes/world/requests.hpp"
#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "shared/src/channels/mentions.hpp"
#include "shared/src/quotes/quotes.hpp"
#include "shared/src/replies/replies.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto tokens = channels::mention_tokens(text);
    if (!std::is_sorted(tokens.begin(), tokens.end()) ||
        std::adjacent_find(tokens.begin(), tokens.end()) != tokens.end())
        std::abort();
    auto spelled = channels::spell_out_mentions(text, {{"Tess Quill", "tessquill"}, {"Ada", "ada-1"}});
    (void)channels::mention_tokens(spelled);
    if (auto ref = replies::channel_reply_ref(text); ref && *ref <= 0) std::abort();

    auto doc = core::json::parse(text);
    if (!doc) return 0;
    (void)quotes::clean(doc->value());
    (void)core::json::read<routes::world::PostChannel>(*doc);
    (void)core::json::read<routes::world::NewChannel>(*doc);
    (void)core::json::read<routes::world::MemberBody>(*doc);
    (void)core::json::read<routes::world::OpenDm>(*doc);
    (void)core::json::read<routes::world::ReadBody>(*doc);
    return 0;
}
