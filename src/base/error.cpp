/*
 * Builds errors as immutable nodes that point to their causes, forming a graph that Is and As
 * search. Identity is the address of a node, so copies of an Error stay equal while two errors
 * with the same text differ. The system and size errors combine a node holding the typed detail
 * with a sentinel, which lets one value answer both kinds of question.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace tarvo::base {

struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  std::shared_ptr<const ErrorDetail> detail;
};

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, nullptr}));
}

Error Error::WithDetail(std::string message, std::shared_ptr<const ErrorDetail> detail) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, std::move(detail)}));
}

Error Error::Wrapping(std::string message, std::vector<Error> causes) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(causes), nullptr}));
}

const std::string& Error::Message() const { return node_->message; }
const std::vector<Error>& Error::Causes() const { return node_->causes; }
const std::shared_ptr<const ErrorDetail>& Error::Detail() const { return node_->detail; }

// The cause's text is copied into the new message, so Message() needs no walk; the cause itself is
// kept for Is and As.
Error Wrap(const Error& cause, std::string_view what) {
  return Error::Wrapping(fmt::format("{}: {}", what, cause.Message()), {cause});
}

Error Join(const Error& a, const Error& b) {
  return Error::Wrapping(fmt::format("{}: {}", a.Message(), b.Message()), {a, b});
}

// Depth-first search by identity. It terminates because causes are fixed when a node is made, so a
// node can only refer to errors that existed before it.
bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const auto& c : err.Causes())
    if (Is(c, target)) return true;
  return false;
}

const Error ErrNotExist = Error::New("file does not exist");

Error SystemError(std::string_view what, int code) {
  std::string text = std::strerror(code);
  // Lowers the first letter so the text reads on after "what: ", but only when the second
  // character sorts after 'Z', as lower-case letters do. "No such file" becomes "no such file",
  // while "I/O error" stays, because '/' sorts before 'Z'.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  auto detail = std::make_shared<SystemDetail>();
  detail->code = code;
  auto own = Error::WithDetail(fmt::format("{}: {}", what, text), detail);
  // A wrapping node has no detail of its own, so `own` goes in as a cause to keep the errno
  // reachable, beside the sentinel that Is looks for. Reusing own's message leaves the text
  // unchanged.
  if (code == ENOENT) return Error::Wrapping(own.Message(), {own, ErrNotExist});
  if (code == ENOSPC || code == EDQUOT) return Error::Wrapping(own.Message(), {own, ErrNoSpace});
  if (code == EACCES || code == EPERM || code == EROFS)
    return Error::Wrapping(own.Message(), {own, ErrNotPermitted});
  if (code == ELOOP) return Error::Wrapping(own.Message(), {own, ErrLinkLoop});
  return own;
}

const Error ErrNoSpace = Error::New("no space left on the disk");
const Error ErrNotPermitted = Error::New("not permitted");
const Error ErrLinkLoop = Error::New("symbolic links that lead round in a loop");

int SystemCode(const Error& err) {
  auto d = As<SystemDetail>(err);
  // Zero stands for "no errno found", so it can't be told apart from a detail whose code is 0.
  return d ? d->code : 0;
}

const Error ErrTooLarge = Error::New("larger than this reads");

Error TooLargeError(std::string_view what, uint64_t size, uint64_t most, bool known) {
  auto d = std::make_shared<TooLarge>();
  d->size = size;
  d->most = most;
  // `known` changes only the wording; the detail stores `size` either way, and then it is a lower
  // bound.
  std::string text =
      known ? fmt::format("{}: it is {} bytes, larger than the {} this reads", what, size, most)
            : fmt::format("{}: it holds more than the {} bytes this reads", what, most);
  return Error::Wrapping(std::move(text),
                         {ErrTooLarge, Error::WithDetail(ErrTooLarge.Message(), d)});
}

}  // namespace tarvo::base
