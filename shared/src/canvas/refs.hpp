#pragma once
// Short references to rows, as people and agents write them: full ids and id prefixes collected
// per kind, the rows a lookup found, and the row a reference names. Also what a list of
// references on a canvas describes, one line each, within what the viewer may see.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::canvas {

// Ids collected for one kind of reference, in the order pushed, repeats kept.
struct RefIds {
    std::vector<Uuid> uuids;
    std::vector<std::string> prefixes;  // 6 to 31 lower-case hexadecimal digits

    // Files the text, without "-" and lower-cased, as a full id, a prefix, or nothing.
    void push(std::string_view text);
};

// One candidate row for a reference; `a`, `b` and `c` mean what the query that made it says.
struct RefRow {
    Uuid id{};
    std::string a, b, c;

    static RefRow from_row(const core::db::Row& row);
};

// The row the token names: for agents the first whose handle (`c`) is the token in any ASCII
// case; else the first whose id starts with the token's 6 or more hexadecimal digits.
const RefRow* pick_ref(const std::vector<RefRow>& rows, std::string_view kind, std::string_view token);

// One line per reference that the viewer may see in the organisation, keyed by the reference as
// given; the first 80 references only. References not found are absent.
Result<std::map<std::string, std::string>> describe_refs_in(core::db::Session& s, const Uuid& org, const Uuid& viewer,
                                                            const std::vector<std::string>& refs);

}  // namespace nubo::canvas
