// The HTTP server of `htmlbuild serve`, on libmicrohttpd's event loop: a
// few threads answer every connection, so that slow clients and open event
// streams hold no thread, and a request's head is bounded (431 beyond).
//
//   HttpServer server([&](const HttpRequest& request) {
//     HttpReply reply;
//     reply.body = "hello\n";
//     return reply;
//   });
//   std::string error;
//   const int port = server.listen("127.0.0.1", 0, error);  // -1 with `error` set
//   ...
//   server.stop();
//
// A reply sends a body held in memory, a stretch of an open file (sent from
// the file as the client takes it, never held whole), or an event stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Connection;

namespace htmlbuild {

struct HttpRequest {
  std::string method;  // "GET", "HEAD", ...
  // The path, percent-decoded once; a %00 decodes to a backslash, so that
  // whoever refuses a backslash refuses the NUL byte too.
  std::string path;
  MHD_Connection* connection = nullptr;
  // Whether this is the request asked again after a reply's `defer`.
  bool retried = false;

  // A header's value, or a query parameter's (decoded as the path is);
  // empty when absent.
  std::string header(const char* name) const;
  std::string query(const char* name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
  // A file's bytes [offset, offset + length) in place of `body` when not
  // -1; the reply closes it.
  int file = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // An event stream in place of `body` when set: asked for its next text
  // when it opens, after each HttpServer::wakeStreams, and with `keepAlive`
  // true when nothing was sent for the keep-alive time. It gives the text to
  // send ("" for none now), or nothing to end the stream. It runs on the
  // server's threads, never on two at once for one stream.
  std::function<std::optional<std::string>(bool keepAlive)> stream;

  // No reply yet, when set: the request waits, holding no thread, and is
  // asked again (HttpRequest::retried) once `defer` has called the function
  // it is given (from any thread, once), or after HttpServer's defer limit.
  // Example: reply.defer = [&](std::function<void()> ready) { queue.push(ready); }.
  std::function<void(std::function<void()> ready)> defer;

  // Example: HttpReply::text(404, "not found").
  static HttpReply text(int status, const std::string& text);
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // `handler` answers every request, on any of the server's threads;
  // `keepAlive` is how often a quiet event stream is asked for a keep-alive;
  // `deferLimit` is how long a deferred request waits at most.
  explicit HttpServer(Handler handler,
                      std::chrono::milliseconds keepAlive = std::chrono::seconds(10),
                      std::chrono::milliseconds deferLimit = std::chrono::seconds(5));
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `host` (an address or a name) and `port` (0: one the system
  // picks) and serves from now on. Returns the port, or -1 with `error`.
  int listen(const std::string& host, int port, std::string& error);

  // Every open event stream is asked for its next text soon. Any thread.
  void wakeStreams();

  // Ends the event streams (their last bytes sent), closes
  // every connection and joins the threads; within a fraction of a second.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace htmlbuild
