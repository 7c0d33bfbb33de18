#include "shared/src/steers/pending_steer.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/prework/texts.hpp"

namespace nubo::steers {

PendingSteer PendingSteer::read_json(core::json::Reader& r) {
    PendingSteer p;
    p.id = r.required<Uuid>("id");
    p.text = r.required<std::string>("text");
    p.interrupt = r.required<bool>("interrupt");
    return p;
}

void PendingSteer::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("text", text).field("interrupt", interrupt);
}

namespace {

constexpr std::string_view kInFlight =
    "\n\nThis arrived while you were working. Take it into account and keep going. If it asks a question, answer it "
    "briefly in your next message.";
constexpr std::string_view kReportAsUsual = " When you finish, end with the full report block as usual.";

}  // namespace

std::string steer_text(std::string_view prompt) {
    if (prompt.ends_with(prework::kDefaultFollowup)) prompt.remove_suffix(prework::kDefaultFollowup.size());
    else if (prompt.ends_with(prework::kReopenedQuest)) prompt.remove_suffix(prework::kReopenedQuest.size());
    std::string out(core::text::trim_end(prompt));
    out.append(kInFlight).append(kReportAsUsual);
    return out;
}

std::string direct_steer_text(std::string_view prompt) {
    std::string out(core::text::trim_end(prompt));
    out.append(kInFlight);
    return out;
}

}  // namespace nubo::steers
