// What the client shows the model about each tool that points the window: when to reach for
// it and what the person sees.
#pragma once

#include <string_view>

namespace tarvo::adapter::mcp {

inline constexpr std::string_view kNoteFocusAbout =
    "Make a note the one the person is looking at, so that the neighbourhood they see is drawn "
    "around it. Use it while talking about a note, or after changing one. It reads nothing back: "
    "`note_read` does that.";

inline constexpr std::string_view kSourceShowAbout =
    "Open one of the vault's documents in front of the person at one passage: the page it stands "
    "on is drawn, and the words of it are lit. `note_search` gives the range of every passage it "
    "answers with, and this takes that range as it stands. Where a question is answered in "
    "several places of one document, name the rest under `also`: the person is taken to the "
    "first and the others are lit where they fall. Use it when somebody asks to be shown "
    "something in a book, or to put what you are talking about in front of them.";

}  // namespace tarvo::adapter::mcp
