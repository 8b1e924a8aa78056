// The refusals of the vault use cases. Callers test for them with base::Is, through any
// wrapping; the texts are fixed.
#pragma once

#include "base/error.hpp"

namespace tarvo::core::usecase::vault {

// The folder is missing, is not a folder, or cannot be read.
inline const base::Error ErrUnreadable = base::Error::New("this folder cannot be read as a vault");
// One vault's folder would lie inside another's.
inline const base::Error ErrOverlaps = base::Error::New("a vault does not lie inside another");
// Two folders carry one identity: they are copies of one vault.
inline const base::Error ErrCopy = base::Error::New("one vault cannot be in two places");
// No listed vault has this identity, name or path.
inline const base::Error ErrUnknown = base::Error::New("this installation holds no such vault");
// The only vault of the installation cannot be forgotten or erased.
inline const base::Error ErrLastVault = base::Error::New("an installation keeps a vault");
// Names are unique without regard to letter case.
inline const base::Error ErrNameTaken = base::Error::New("another vault is called this");
// The vault shown is neither forgotten nor erased while it is shown.
inline const base::Error ErrShowing =
    base::Error::New("this vault is the one the window is showing");

}  // namespace tarvo::core::usecase::vault
