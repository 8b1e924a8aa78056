// How the records of the core become the vault service's messages, shared by its reading and
// writing methods.
#pragma once

#include <functional>
#include <span>

#include "adapter/webui/api.hpp"
#include "adapter/webui/connect/code.hpp"
#include "adapter/webui/connect/service.hpp"
#include "adapter/webui/methods.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "tarvo/v1/vault.pb.h"

namespace tarvo::adapter::webui {

void Fill(::tarvo::v1::Note& into, const core::domain::NoteRef& ref);
// False (and nothing filled) for a fingerprint whose fields are all empty or zero.
bool Fill(::tarvo::v1::Fingerprint& into, const core::domain::FileRef& ref);
::tarvo::v1::Seat SeatOf(const core::domain::Seat& seat);
// "internal", with the failure's message.
base::Error Internal(const base::Error& err);

// The rows of the reading methods (Neighbourhood, Names, Read, Search) and of the writing
// methods (Write, Create, Join, Rename, Remove).
std::span<const Method> ReadingMethods();
std::span<const Method> WritingMethods();

}  // namespace tarvo::adapter::webui
