// The interface's page files: the tree the build embedded into the program, and the static
// file server that answers requests for them.
//
// The server answers GET and HEAD with the file's bytes, its content type (by extension), its
// entity tag (a hash of the bytes) and the tree's modification time; it honours the conditional
// headers (If-None-Match, If-Modified-Since, If-Match, If-Unmodified-Since, If-Range) and a
// single byte range. A folder is answered with its "index.html". Paths that would leave the
// tree (a ".." element, encoded or not, a backslash, a NUL) are refused with 400; nothing outside
// the tree is ever read, since the tree is all it has.
//
// The handler keeps no state of its own: it is safe to call from any number of threads.
#pragma once

#include "adapter/pages/tree.hpp"
#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::adapter::pages {

// "no interface in this binary — run: make interface"
extern const base::Error ErrNoInterface;

// The interface embedded into this program; ErrNoInterface when the build embedded none (or
// one without "index.html").
base::Result<Tree> interfaceIn();

// A static file server over `tree`.
base::http::Handler Pages(Tree tree);

// The content type a file is served with, by its extension ("application/octet-stream" for an
// unknown one).
std::string_view ContentTypeOf(std::string_view path);

}  // namespace tarvo::adapter::pages
