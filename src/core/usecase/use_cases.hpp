// UseCases is what the front doors do to the vault shown: the note use cases and the questions
// they answer with, and the use cases of the installation's list of vaults, wired once over the
// vault folders and the index, and shared by the window's service and the agent endpoint alike.
// Whatever a use case writes reaches the index through `Index` (the shown vault's refresh) before
// the use case answers, and the window is told of live edits and of moved notes through the hooks
// the wiring gave.
//
// The record only borrows: the ports it refers to belong to whoever wired it and outlive it.
// Every member is safe from any thread.
#pragma once

#include "core/lint/linter.hpp"
#include "core/usecase/note/links.hpp"
#include "core/usecase/note/moving.hpp"
#include "core/usecase/note/notes.hpp"
#include "core/usecase/note/questions.hpp"
#include "core/usecase/search/search.hpp"
#include "core/usecase/source/embed.hpp"
#include "core/usecase/source/extract.hpp"
#include "core/usecase/source/list.hpp"
#include "core/usecase/source/read.hpp"
#include "core/usecase/vault/find.hpp"
#include "core/usecase/vault/vaults.hpp"

namespace tarvo::core::usecase {

struct UseCases {
  // What a door asks about the notes of a vault.
  note::Questions Questions;
  note::Read Read;
  note::Write Write;
  note::Create Create;
  note::Replace Replace;
  note::Linking Linking;
  note::Move Move;
  note::Rename Rename;
  note::Remove Remove;
  note::ShowLinks Links;
  note::ShowNeighbourhood Neighbourhood;

  // The books of a vault read into windows of text for search.
  source::Extract Books;
  // Vectors for every window that owes one; without an embedder it does nothing.
  source::Embed Vectors;
  // Questions answered with passages of notes and books.
  search::Search Find;
  // The books of a vault as the index knows them, and which a model read.
  source::List Documents;
  // A run of a source's text, as a search's offsets count it.
  source::Read ReadSource;
  // What a vault holds that could not be acted on: the standard checks over the index.
  lint::Linter Problems;

  // The installation's vaults: the list and what changes it.
  vault::List Listing;
  vault::Find Finding;
  vault::Add Adding;
  vault::Rename Renaming;
  vault::Forget Forgetting;
  vault::Erase Erasing;
};

}  // namespace tarvo::core::usecase
