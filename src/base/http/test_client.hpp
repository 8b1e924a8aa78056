// TestClient is a blocking socket client that speaks just enough HTTP/1.1 to test a server byte
// by byte: it sends whatever it is given (well formed or not) and reads answers back piece by
// piece (the head, each chunk, or the whole answer). Every read gives up after `timeout`, so a
// server that hangs fails a test instead of stalling it.
//
// One client belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http/handler.hpp"

namespace tarvo::base::http {

struct TestResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::string_view Header(std::string_view name) const { return HeaderValue(headers, name); }
};

class TestClient {
 public:
  static Result<TestClient> Dial(std::uint16_t port,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  TestClient(TestClient&& other) noexcept;
  TestClient& operator=(TestClient&&) = delete;
  ~TestClient();

  Status Send(std::string_view bytes);
  // The status line and header fields of the next answer (an interim 1xx answer included).
  Result<TestResponse> ReadHead();
  // The next chunk of a chunked body; empty at the last chunk.
  Result<std::string> ReadChunk();
  // Exactly `n` body bytes.
  Result<std::string> ReadBytes(std::size_t n);
  // A whole answer, its body read by Content-Length, by chunks, or to the end of the connection.
  // `head_request` says the answer has no body whatever its fields say.
  Result<TestResponse> Read(bool head_request = false);
  // Whether the server ended the connection (waiting up to the timeout for it).
  bool PeerClosed();
  // Says no more (the server sees the end of the stream) but keeps reading.
  void ShutdownWrite();
  void Close();

 private:
  TestClient(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  // Reads more into buf_; 0 at the end of the connection.
  Result<std::size_t> Fill();
  Result<std::string> Line();

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buf_;
};

// "POST /path HTTP/1.1" with Host, Content-Length and the given extra fields and body.
std::string RequestText(std::string_view method, std::string_view target, std::string_view body,
                        const Headers& headers = {});

}  // namespace tarvo::base::http
