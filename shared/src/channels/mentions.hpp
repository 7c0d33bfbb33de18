#pragma once
// "@" mentions in channel messages: the normal form in which handles, names and addresses are
// compared, the tokens a message mentions, the broadcast words, display names written out as
// handles and people mentioned by their first name. Pure text functions.
#include "core/uuid.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::channels {

// The letters and numbers of the text (any script), lower-cased: "Bezier-Bastion" and
// "bezier.bastion" are both "bezierbastion".
std::string handle(std::string_view text);

// A person's display name as a handle: the handle of each word, empty ones dropped, joined by
// "-" ("Tess Quill-Day" gives "tess-quillday").
std::string person_handle(std::string_view name);

// The handles written after an "@" that starts a word, sorted by bytes, without repeats. An "@"
// followed only by "-", "." or "_" yields the empty token: matchers skip it.
std::vector<std::string> mention_tokens(std::string_view text);

// "channel" when a token is "channel", else "here" when one is "here", else none.
std::optional<std::string> broadcast_token(const std::vector<std::string>& tokens);

// A display name and the handle that replaces it after an "@".
struct NamePair {
    std::string name;
    std::string handle;
};

// Every "@" followed by a known display name (in any letter case, ending where a word ends)
// rewritten as "@" and its handle; longer names first, so a name is never cut by its prefix.
std::string spell_out_mentions(std::string_view text, std::vector<NamePair> pairs);

struct PersonEntry {
    Uuid id{};
    std::optional<std::string> name;
};

// The people named by a token that is the handle of exactly one person's first name, in token
// order and without repeats; tokens in `taken` (and the empty token) name nobody.
std::vector<Uuid> first_name_mentions(const std::vector<std::string>& tokens, const std::vector<PersonEntry>& people,
                                      const std::set<std::string>& taken);

}  // namespace nubo::channels
