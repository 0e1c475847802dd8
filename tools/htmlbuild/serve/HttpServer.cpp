// libmicrohttpd under HttpServer: its threads poll every connection (epoll
// where there is one); an event stream with nothing to say is suspended and
// costs a socket, no thread, until wakeStreams or its keep-alive resumes it.
#include "htmlbuild/serve/HttpServer.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace htmlbuild {

namespace {

using Clock = std::chrono::steady_clock;

// The bound of a request's head (its request line and headers) and of the
// headers of its reply; a head beyond it gets 431 (414 for the line alone).
constexpr std::size_t kConnectionMemory = 32 * 1024;
constexpr unsigned kPollingThreads = 4;
constexpr unsigned kMaxConnections = 4096;
constexpr unsigned kIdleTimeoutSeconds = 60;
constexpr unsigned kListenBacklog = 1024;
// How long stop() lets the ended streams' last bytes go out.
constexpr std::chrono::milliseconds kStreamsEndWait{200};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text` in place, once; %00 becomes '\' (see
// HttpRequest::path). Returns the new length.
size_t decodeInPlace(void*, MHD_Connection*, char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    const int high = in[0] == '%' ? hexValue(in[1]) : -1;
    const int low = high >= 0 ? hexValue(in[2]) : -1;
    if (low < 0) {
      *out++ = *in;
      continue;
    }
    const char decoded = static_cast<char>(high * 16 + low);
    *out++ = decoded == '\0' ? '\\' : decoded;
    in += 2;
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

}  // namespace

struct HttpServer::State {
  // One open event stream: the reply's producer and what is left to send.
  struct Stream {
    State* server;
    MHD_Connection* connection;
    std::function<std::optional<std::string>(bool)> next;
    std::string pending;
    std::size_t sent = 0;
    bool ending = false;
    Clock::time_point lastSent = Clock::now();
  };

  Handler handler;
  std::chrono::milliseconds keepAlive;
  MHD_Daemon* daemon = nullptr;

  std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  std::vector<Stream*> suspended;
  std::uint64_t wakes = 0;  // resumeAll calls; a stream suspends only if none came since it looked
  bool wakeAsked = false;
  bool stopping = false;
  std::thread waker;
  std::atomic<int> openStreams{0};

  // Resumes every suspended stream; under `mutex`.
  void resumeAll() {
    ++wakes;
    for (Stream* stream : suspended) MHD_resume_connection(stream->connection);
    suspended.clear();
  }

  // Resumes the suspended streams when asked, and each keep-alive time.
  void runWaker() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      wake.wait_for(lock, keepAlive / 2, [&] { return wakeAsked || stopping; });
      wakeAsked = false;
      resumeAll();
    }
  }

  static ssize_t readStream(void* cls, std::uint64_t, char* buffer, size_t max) {
    Stream& stream = *static_cast<Stream*>(cls);
    State& server = *stream.server;
    for (;;) {
      if (stream.sent < stream.pending.size()) {
        const std::size_t count = std::min(max, stream.pending.size() - stream.sent);
        std::memcpy(buffer, stream.pending.data() + stream.sent, count);
        stream.sent += count;
        return static_cast<ssize_t>(count);
      }
      if (stream.ending) return MHD_CONTENT_READER_END_OF_STREAM;
      std::uint64_t seen = 0;
      {
        const std::lock_guard<std::mutex> lock(server.mutex);
        if (server.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
        seen = server.wakes;
      }
      const bool keepAliveDue = Clock::now() - stream.lastSent >= server.keepAlive;
      std::optional<std::string> text;
      try {
        text = stream.next(keepAliveDue);
      } catch (...) {
        text.reset();
      }
      if (!text) return MHD_CONTENT_READER_END_OF_STREAM;
      if (!text->empty()) {
        stream.pending = std::move(*text);
        stream.sent = 0;
        stream.lastSent = Clock::now();
        continue;
      }
      const std::lock_guard<std::mutex> lock(server.mutex);
      if (server.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
      if (server.wakes != seen) continue;  // woken while it looked: look again
      MHD_suspend_connection(stream.connection);
      server.suspended.push_back(&stream);
      return 0;  // asked again once resumed
    }
  }

  static void freeStream(void* cls) {
    Stream* stream = static_cast<Stream*>(cls);
    --stream->server->openStreams;
    delete stream;
  }

  MHD_Response* makeResponse(HttpReply& reply, MHD_Connection* connection) {
    if (reply.stream) {
      auto* stream = new Stream{this, connection, std::move(reply.stream), {}, 0, false, {}};
      MHD_Response* response = MHD_create_response_from_callback(
          MHD_SIZE_UNKNOWN, 1024, &State::readStream, stream, &State::freeStream);
      if (response == nullptr) {
        delete stream;
      } else {
        ++openStreams;
      }
      return response;
    }
    if (reply.file >= 0) {
      MHD_Response* response =
          MHD_create_response_from_fd_at_offset64(reply.length, reply.file, reply.offset);
      if (response == nullptr) close(reply.file);
      reply.file = -1;
      return response;
    }
    // The body is handed over, not copied: a page is held once.
    auto* body = new std::string(std::move(reply.body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* held) { delete static_cast<std::string*>(held); },
        body);
    if (response == nullptr) delete body;
    return response;
  }

  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char*, size_t* uploadSize,
                           void** requestState) {
    State& server = *static_cast<State*>(cls);
    if (*requestState == nullptr) {
      *requestState = &server;  // the head is in; a body, if any, is never read
    } else if (*uploadSize != 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    HttpReply reply;
    try {
      HttpRequest request;
      request.method = method;
      request.path = url;
      request.connection = connection;
      reply = server.handler(request);
    } catch (...) {
      reply = HttpReply::text(500, "the server failed");
    }
    MHD_Response* response = server.makeResponse(reply, connection);
    if (response == nullptr) return MHD_NO;
    for (const auto& header : reply.headers) {
      MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
  }
};

std::string HttpRequest::header(const char* name) const {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string HttpRequest::query(const char* name) const {
  const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  return value == nullptr ? std::string() : std::string(value);
}

HttpReply HttpReply::text(int status, const std::string& text) {
  HttpReply reply;
  reply.status = status;
  reply.body = text + "\n";
  reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return reply;
}

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds keepAlive)
    : state_(new State) {
  state_->handler = std::move(handler);
  state_->keepAlive = keepAlive;
}

HttpServer::~HttpServer() {
  stop();
}

int HttpServer::listen(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failure = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    error = gai_strerror(failure);
    return -1;
  }
  // Made here, not by the library: SO_REUSEADDR lets a restarted server
  // listen where connections of the last one linger, and nothing more (no
  // SO_REUSEPORT: a second server on the port is refused).
  const int listening = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  const int one = 1;
  const bool bound = listening >= 0 &&
                     setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                     bind(listening, found->ai_addr, found->ai_addrlen) == 0 &&
                     ::listen(listening, kListenBacklog) == 0;
  const int failure = errno;
  freeaddrinfo(found);
  if (!bound) {
    if (listening >= 0) close(listening);
    error = std::strerror(failure);
    return -1;
  }

  // Every connection is a descriptor: let there be room for the many a
  // preview server may hold (open pages, slow clients).
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kMaxConnections + 256) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kMaxConnections + 256);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  state_->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &State::answer, state_.get(),
      MHD_OPTION_LISTEN_SOCKET, listening,
      MHD_OPTION_THREAD_POOL_SIZE, kPollingThreads,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
      MHD_OPTION_UNESCAPE_CALLBACK, &decodeInPlace, nullptr,
      MHD_OPTION_END);
  if (state_->daemon == nullptr) {
    close(listening);
    error = "the HTTP server did not start";
    return -1;
  }
  state_->waker = std::thread([state = state_.get()] { state->runWaker(); });
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) return port;
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void HttpServer::wakeStreams() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->wakeAsked = true;
  state_->wake.notify_all();
}

void HttpServer::stop() {
  if (state_->daemon == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->resumeAll();  // each ends at its next read
    state_->wake.notify_all();
  }
  state_->waker.join();
  const Clock::time_point deadline = Clock::now() + kStreamsEndWait;
  while (state_->openStreams > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
}

}  // namespace htmlbuild
