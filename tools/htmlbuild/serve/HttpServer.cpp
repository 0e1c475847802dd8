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
#include <map>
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
// How often the waker looks for deferred requests whose time is up.
constexpr std::chrono::milliseconds kWakerTick{250};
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
    Clock::time_point lastSent = Clock::now();
  };

  Handler handler;
  std::chrono::milliseconds keepAlive;
  std::chrono::milliseconds deferLimit;
  MHD_Daemon* daemon = nullptr;

  std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  std::vector<Stream*> suspended;
  std::uint64_t wakes = 0;  // resumeAll calls; a stream suspends only if none came since it looked
  bool wakeAsked = false;
  // Deferred requests, suspended, by a number of their own (a connection's
  // address may be reused by the time a late `ready` comes).
  struct Deferred {
    MHD_Connection* connection;
    Clock::time_point until;
  };
  std::map<std::uint64_t, Deferred> deferred;
  std::uint64_t lastDeferred = 0;
  bool stopping = false;
  std::thread waker;
  std::atomic<int> openStreams{0};

  // Resumes every suspended stream; under `mutex`.
  void resumeAll() {
    ++wakes;
    for (Stream* stream : suspended) MHD_resume_connection(stream->connection);
    suspended.clear();
  }

  // Resumes a deferred request, if it still waits; under `mutex`.
  void resumeDeferred(std::uint64_t number) {
    const auto found = deferred.find(number);
    if (found == deferred.end()) return;
    MHD_resume_connection(found->second.connection);
    deferred.erase(found);
  }

  // Resumes the suspended streams when asked, and each keep-alive time, and
  // the deferred requests whose time is up.
  void runWaker() {
    std::unique_lock<std::mutex> lock(mutex);
    Clock::time_point nextKeepAlive = Clock::now() + keepAlive / 2;
    while (!stopping) {
      wake.wait_for(lock, std::min<std::chrono::milliseconds>(keepAlive / 2, kWakerTick),
                    [&] { return wakeAsked || stopping; });
      const Clock::time_point now = Clock::now();
      if (wakeAsked || now >= nextKeepAlive) {
        wakeAsked = false;
        nextKeepAlive = now + keepAlive / 2;
        resumeAll();
      }
      for (auto entry = deferred.begin(); entry != deferred.end();) {
        if (entry->second.until > now) {
          ++entry;
          continue;
        }
        MHD_resume_connection(entry->second.connection);
        entry = deferred.erase(entry);
      }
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
      auto* stream = new Stream{this, connection, std::move(reply.stream), {}, 0, Clock::now()};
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
    static char fresh;    // the head is in; a body, if any, is never read
    static char retried;  // resumed after a deferral
    if (*requestState == nullptr) {
      *requestState = &fresh;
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
      request.retried = *requestState == &retried;
      reply = server.handler(request);
      if (reply.defer && request.retried) reply = HttpReply::text(503, "not ready yet");
    } catch (...) {
      reply = HttpReply::text(500, "the server failed");
    }
    if (reply.defer) {
      *requestState = &retried;
      std::uint64_t number = 0;
      {
        const std::lock_guard<std::mutex> lock(server.mutex);
        if (!server.stopping) {
          number = ++server.lastDeferred;
          MHD_suspend_connection(connection);
          server.deferred[number] = {connection, Clock::now() + server.deferLimit};
        }
      }
      if (number == 0) return answer(cls, connection, url, method, nullptr, nullptr, uploadSize,
                                     requestState);  // stopping: answered at once
      try {
        reply.defer([&server, number] {
          const std::lock_guard<std::mutex> lock(server.mutex);
          server.resumeDeferred(number);
        });
      } catch (...) {
        const std::lock_guard<std::mutex> lock(server.mutex);
        server.resumeDeferred(number);
      }
      return MHD_YES;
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

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds keepAlive,
                       std::chrono::milliseconds deferLimit)
    : state_(new State) {
  state_->handler = std::move(handler);
  state_->keepAlive = keepAlive;
  state_->deferLimit = deferLimit;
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
    while (!state_->deferred.empty()) state_->resumeDeferred(state_->deferred.begin()->first);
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
