#include "shared/src/steers/pending_steer.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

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

}  // namespace nubo::steers
