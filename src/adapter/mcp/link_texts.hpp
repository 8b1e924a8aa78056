// What the client shows the model about each tool on links: when to reach for it and what it
// does to the vault.
#pragma once

#include <string_view>

namespace tarvo::adapter::mcp {

// Holds the descriptions that LinkTools() hands to Offer beside each link tool's name and title.
// The views point at string literals, so they stay valid for the whole run. Some sentences promise
// behaviour that lives in link_tools.cpp, such as writing links of the same note together, so a
// change there needs its wording changed here too.
inline constexpr std::string_view kLinkAddAbout =
    "Join notes to other notes. A link is written in the note it goes from and shows at both "
    "ends. `parent` and `child` are the hierarchy the product draws; `jump` is a shortcut across "
    "it; `ref` is a plain mention. Write the target as the other note's name — a name follows a "
    "note that moves. Links going into the same note are written together, in one change the "
    "person sees once. A note being made takes its links in note_create instead, so that it "
    "never exists unjoined.";

// linkUpdate builds a whole new link from its input, with omitted fields empty, hence the last
// sentence.
inline constexpr std::string_view kLinkUpdateAbout =
    "Change what an existing link says about itself — its role, its type, its label, why it "
    "exists — without changing where it goes. Fields left out are cleared; role left out is "
    "kept.";

inline constexpr std::string_view kLinkRemoveAbout =
    "Take a link out of the note it is written in. The note at the other end is untouched: what "
    "goes is one end's account of the relationship.";

inline constexpr std::string_view kLinkListAbout =
    "What one note points at and what points at it. A link is a backlink because it resolves "
    "here, whichever end wrote it.";

}  // namespace tarvo::adapter::mcp
