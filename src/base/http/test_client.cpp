/*
 * Bytes from the socket reach a caller through one buffer: Fill waits with poll and appends what
 * recv gives, while Line and ReadBytes cut finished pieces off the front and call Fill when short.
 * The head, chunk and whole-answer reads are built from these. Bytes past the piece asked for stay
 * buffered for the next call, so reads must follow the order of the stream: head first, then body.
 */
#include "base/http/test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tarvo::base::http {

Result<TestClient> TestClient::Dial(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SystemError("socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(SystemError("connect", e));
  }
  // With Nagle's algorithm off, a small piece goes out without waiting for earlier data to be
  // acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TestClient(fd, timeout);
}

TestClient::TestClient(TestClient&& other) noexcept
    : fd_(other.fd_), timeout_(other.timeout_), buf_(std::move(other.buf_)) {
  // -1 marks the moved-from client as owning no socket, so its destructor leaves the descriptor
  // open.
  other.fd_ = -1;
}

TestClient::~TestClient() {
  Close();
}

void TestClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

Status TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("send", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

Result<std::size_t> TestClient::Fill() {
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (r == 0) return Fail("timed out waiting for the server");
  if (r < 0) return Fail(SystemError("poll", errno));
  char tmp[16384];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n < 0) {
    // A reset counts as the end of the connection, so callers see 0 just as after an orderly
    // close.
    if (errno == ECONNRESET) return 0;
    return Fail(SystemError("recv", errno));
  }
  buf_.append(tmp, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

Result<std::string> TestClient::Line() {
  for (;;) {
    // The search covers the whole buffer, so a CRLF split between two reads is found once its
    // second half arrives.
    if (auto at = buf_.find("\r\n"); at != std::string::npos) {
      std::string line = buf_.substr(0, at);
      buf_.erase(0, at + 2);
      return line;
    }
    auto n = Fill();
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("connection closed");
  }
}

Result<TestResponse> TestClient::ReadHead() {
  auto status = Line();
  if (!status) return Fail(status.error());
  TestResponse r;
  // Twelve characters just reach the end of the code: in "HTTP/1.1 200" it sits at offsets 9 to
  // 11.
  if (status->size() < 12 || status->compare(0, 5, "HTTP/") != 0)
    return Failf("bad status line {}", *status);
  std::from_chars(status->data() + 9, status->data() + 12, r.status);
  for (;;) {
    auto line = Line();
    if (!line) return Fail(line.error());
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string::npos) return Failf("bad header line {}", *line);
    std::string value = line->substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line->substr(0, colon), value);
  }
  return r;
}

Result<std::string> TestClient::ReadBytes(std::size_t n) {
  while (buf_.size() < n) {
    auto got = Fill();
    if (!got) return Fail(got.error());
    if (*got == 0) return Fail("connection closed");
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

Result<std::string> TestClient::ReadChunk() {
  auto size_line = Line();
  if (!size_line) return Fail(size_line.error());
  std::size_t size = 0;
  // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1" gives 26.
  auto [p, ec] =
      std::from_chars(size_line->data(), size_line->data() + size_line->size(), size, 16);
  if (ec != std::errc()) return Failf("bad chunk size {}", *size_line);
  if (size == 0) {
    auto end = Line();  // no trailers are expected
    if (!end) return Fail(end.error());
    return std::string();
  }
  auto data = ReadBytes(size);
  if (!data) return data;
  auto end = Line();
  if (!end) return Fail(end.error());
  // The CRLF that closes the data reads as an empty line; other text here means size and data
  // disagree.
  if (!end->empty()) return Fail("chunk not followed by CRLF");
  return data;
}

Result<TestResponse> TestClient::Read(bool head_request) {
  auto r = ReadHead();
  if (!r) return r;
  // Interim answers carry no body, so the next head follows directly; without this loop a 100
  // would be returned as the answer.
  while (r->status >= 100 && r->status < 200) {
    r = ReadHead();
    if (!r) return r;
  }
  if (head_request || r->status == 204 || r->status == 304) return r;
  if (auto len = r->Header("Content-Length"); !len.empty()) {
    std::size_t n = 0;
    std::from_chars(len.data(), len.data() + len.size(), n);
    auto body = ReadBytes(n);
    if (!body) return Fail(body.error());
    r->body = std::move(*body);
  } else if (r->Header("Transfer-Encoding") == "chunked") {
    for (;;) {
      auto c = ReadChunk();
      if (!c) return Fail(c.error());
      if (c->empty()) break;
      r->body += *c;
    }
  } else {
    // With neither length nor chunks, only the end of the connection marks the end of the body.
    for (;;) {
      auto n = Fill();
      if (!n) return Fail(n.error());
      if (*n == 0) break;
    }
    r->body = std::move(buf_);
    buf_.clear();
  }
  return r;
}

// Unread bytes are thrown away while waiting, so call this after the last read. A timeout or an
// error gives false.
bool TestClient::PeerClosed() {
  for (;;) {
    if (!buf_.empty()) buf_.clear();
    auto n = Fill();
    if (!n) return false;
    if (*n == 0) return true;
  }
}

std::string RequestText(std::string_view method, std::string_view target, std::string_view body,
                        const Headers& headers) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: test\r\n", method, target);
  // Either field given by the caller suppresses the computed length, so a test can send one that
  // does not match the body.
  bool has_length = HasHeader(headers, "Content-Length") || HasHeader(headers, "Transfer-Encoding");
  for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
  // An empty POST or PUT still gets "Content-Length: 0"; an empty GET gets no length.
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT"))
    out += fmt::format("Content-Length: {}\r\n", body.size());
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace tarvo::base::http
