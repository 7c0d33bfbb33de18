// What people and agents write into quest rooms: the room routes' query and bodies, and agents'
// answer blocks, references and mentions. Any input reads or is refused, never fails hard; the
// cleaners keep their bounds.
#include "api/src/routes/room_requests.hpp"

#include "core/http/extract.hpp"
#include "core/json/parse.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "shared/src/quests/quest_questions.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nubo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto query = core::http::QueryParams::parse(text)) (void)routes::rooms::QuestionQuery::from_query(*query);

    auto settle = quests::settle_from_answer(text, true, quests::Who::nubo());
    if (core::text::count_code_points(settle.text) > 4'003 || settle.refs.size() > 6) std::abort();
    if (settle.why && *settle.why != "irreversible" && *settle.why != "credentials" && *settle.why != "taste" &&
        *settle.why != "money" && *settle.why != "other")
        std::abort();
    for (const auto& handle : quests::mentions(text))
        if (handle.empty() || handle.back() == '-' || handle.back() == '_') std::abort();
    (void)quests::room_answer_prompt(text, text, text);

    auto doc = core::json::parse(text);
    if (!doc) return 0;
    (void)core::json::read<routes::rooms::AnswerBody>(*doc);
    (void)core::json::read<routes::rooms::PassUpBody>(*doc);
    (void)core::json::read<routes::rooms::RoomMessageBody>(*doc);
    (void)core::json::read<routes::rooms::MemberBody>(*doc);
    return 0;
}
