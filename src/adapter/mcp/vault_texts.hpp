// What the client shows the model about each tool on the vault served and on the
// installation's list of vaults: when to reach for it and what it does.
#pragma once

#include <string_view>

namespace tarvo::adapter::mcp {

// The pieces are joined into one string with nothing between them, so each but the last must end
// in its own space. The text leans on the server's instructions naming the same folder.
inline constexpr std::string_view kVaultGetAbout =
    "Where the vault is and how much of it has been read. The folder is the same one named in "
    "the instructions; ask again if you have lost it.";

// The check names appear again in the description of VaultProblemsIn's `checks`; change both
// together. A call that names no checks leaves `dangling` out, and `ran` in the answer shows it.
inline constexpr std::string_view kVaultProblemsAbout =
    "What the vault contains that could not be acted on and was not guessed at. Each problem "
    "names the note somebody would open to settle it, and the check that noticed it: `parse` "
    "for what one file got wrong, `frontmatter` for a block that is not YAML, `ambiguous` for a "
    "link that reaches several notes. `dangling` — a link that reaches nothing — is left out "
    "unless you ask for it by name, because a vault being written is full of them. This is the "
    "work list for tidying a vault up.";

// With "a/Plan.md" and "b/Plan.md", a link to "Plan" reaches the nearer one, and moving either
// file can turn it to the other without the link being edited.
inline constexpr std::string_view kVaultNamedAbout =
    "Every note filed under one name. More than one means a link written by that name is "
    "ambiguous and reaches the nearest of them, which can change when either note is moved.";

// `showing` is a field of KnownOut, so a new name there has to be carried over here.
inline constexpr std::string_view kVaultListAbout =
    "Every vault this installation holds: what each is called, where its folder is on this "
    "machine, and which one the person is looking at. Every other tool works the vault marked "
    "`showing`, and no other. A vault whose folder is gone is marked and stays on the list until "
    "somebody forgets it.";

// The model is told that a closed picker is no failure so that it does not ask again; this matches
// VaultAddOut, where `added` is false and `says` gives the reason.
inline constexpr std::string_view kVaultAddAbout =
    "Put a folder on the list of vaults this installation holds. The window goes on showing the "
    "vault it is showing, and `vault_open` is what moves it. Nothing in the folder is moved or "
    "rewritten; what it gains is an identity it keeps wherever it goes. Called with no path, "
    "this machine's own folder picker goes up in front of the person and what they choose is "
    "added; a person who closes it has chosen nothing, and the answer says so, which is not a "
    "failure and not worth a second try. Called with a path, the folder at that path becomes a "
    "vault: weigh that before naming one, because this application reads every file under that "
    "folder and an agent working the vault reads and writes every file under it. Say which "
    "folder you are adding and why. A vault does not lie inside another, and neither a "
    "filesystem root nor the person's home directory is a folder somebody keeps notes in.";

// Unique names are what let the other tools accept a name in place of an identity: with two vaults
// called "Work", forgetting "Work" would be unclear.
inline constexpr std::string_view kVaultRenameAbout =
    "What the person calls a vault. The folder keeps the name the filesystem gives it and "
    "nothing on disk moves. A name another vault on the list has is refused, so the names in "
    "`vault_list` name one vault each.";

// The two refusals keep a vault on show and the list from running empty. Forgetting can be undone
// by passing the answer's `folder` to vault_add.
inline constexpr std::string_view kVaultForgetAbout =
    "Take a vault off the list and out of the index. Its folder stays where it is with "
    "everything in it, and adding it again brings back the same vault under the same identity. "
    "The vault the person is looking at is refused, and so is the last vault an installation "
    "has. Nothing here deletes a folder: taking a person's notes off their disk is theirs to ask "
    "for, in front of them.";

// The warning stands in the description because the model must read it before calling: afterwards
// the endpoint closes, and the transport answers requests with kClosing once its gate is sealed.
inline constexpr std::string_view kVaultOpenAbout =
    "Put another vault in front of the person, in the window they have open. Your session ends "
    "when it does: these tools are served for the vault that is going and they go with it — the "
    "folder you were told about, the notes you have looked up, this conversation. Whatever you "
    "were in the middle of has to be asked again once the window is on the vault that arrived, "
    "and the person is the one who asks. So call this when moving the person to another vault "
    "is what was asked for, and never on the way to something else.";

}  // namespace tarvo::adapter::mcp
