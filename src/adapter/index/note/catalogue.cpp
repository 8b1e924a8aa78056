#include "adapter/index/note/catalogue.hpp"

namespace tarvo::adapter::index::note {

std::span<const sqlfile::File> Embedded();  // the sql folder, built in by the build

const sqlfile::Statements& Catalogue() {
  static const sqlfile::Statements statements = sqlfile::Load(Embedded(), "sql");
  return statements;
}

}  // namespace tarvo::adapter::index::note
