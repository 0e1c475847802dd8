// libmicrohttpd, loaded when `serve` first calls it: the functions of it
// that HttpServer.cpp calls, each passing on to the library's own. The tool
// is not linked to the library, so `build`, `check` and the other commands
// never map it, nor the TLS libraries it needs (about 3 MB of every run's
// memory).
//
// The library is the one the tool was configured with, by its soname
// (HTMLBUILD_MICROHTTPD_SONAME), else by its file (HTMLBUILD_MICROHTTPD_FILE).
// When it cannot be loaded, MHD_start_daemon says why on standard error and
// returns null, as when a server does not start; nothing else is called then.
#include <microhttpd.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The library's entry points, found once.
struct MicroHttpd {
  decltype(&MHD_start_daemon_va) startDaemonVa = nullptr;
  decltype(&MHD_stop_daemon) stopDaemon = nullptr;
  decltype(&MHD_add_response_header) addResponseHeader = nullptr;
  decltype(&MHD_create_response_from_buffer_with_free_callback_cls)
      createResponseFromBufferWithFreeCallbackCls = nullptr;
  decltype(&MHD_create_response_from_callback) createResponseFromCallback = nullptr;
  decltype(&MHD_create_response_from_fd_at_offset64) createResponseFromFdAtOffset64 = nullptr;
  decltype(&MHD_destroy_response) destroyResponse = nullptr;
  decltype(&MHD_lookup_connection_value) lookupConnectionValue = nullptr;
  decltype(&MHD_queue_response) queueResponse = nullptr;
  decltype(&MHD_suspend_connection) suspendConnection = nullptr;
  decltype(&MHD_resume_connection) resumeConnection = nullptr;
  bool loaded = false;
};

template <class Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library, loaded at the first call on any thread; `loaded` is false
// (and the reason printed once) when it or one of its functions is missing.
const MicroHttpd& microHttpd() {
  static MicroHttpd functions;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen(HTMLBUILD_MICROHTTPD_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = dlopen(HTMLBUILD_MICROHTTPD_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "htmlbuild: cannot load libmicrohttpd: %s\n", dlerror());
      return;
    }
    MicroHttpd& f = functions;
    f.loaded = find(library, "MHD_start_daemon_va", f.startDaemonVa) &&
               find(library, "MHD_stop_daemon", f.stopDaemon) &&
               find(library, "MHD_add_response_header", f.addResponseHeader) &&
               find(library, "MHD_create_response_from_buffer_with_free_callback_cls",
                    f.createResponseFromBufferWithFreeCallbackCls) &&
               find(library, "MHD_create_response_from_callback", f.createResponseFromCallback) &&
               find(library, "MHD_create_response_from_fd_at_offset64",
                    f.createResponseFromFdAtOffset64) &&
               find(library, "MHD_destroy_response", f.destroyResponse) &&
               find(library, "MHD_lookup_connection_value", f.lookupConnectionValue) &&
               find(library, "MHD_queue_response", f.queueResponse) &&
               find(library, "MHD_suspend_connection", f.suspendConnection) &&
               find(library, "MHD_resume_connection", f.resumeConnection);
    if (!f.loaded) std::fprintf(stderr, "htmlbuild: libmicrohttpd lacks: %s\n", dlerror());
  });
  return functions;
}

}  // namespace

// Only MHD_start_daemon may find the library missing: no daemon, no other call.
extern "C" {

struct MHD_Daemon* MHD_start_daemon(unsigned int flags, uint16_t port,
                                    MHD_AcceptPolicyCallback apc, void* apc_cls,
                                    MHD_AccessHandlerCallback dh, void* dh_cls, ...) {
  const MicroHttpd& library = microHttpd();
  if (!library.loaded) return nullptr;
  va_list options;
  va_start(options, dh_cls);
  struct MHD_Daemon* daemon = library.startDaemonVa(flags, port, apc, apc_cls, dh, dh_cls, options);
  va_end(options);
  return daemon;
}

void MHD_stop_daemon(struct MHD_Daemon* daemon) { microHttpd().stopDaemon(daemon); }

enum MHD_Result MHD_add_response_header(struct MHD_Response* response, const char* header,
                                        const char* content) {
  return microHttpd().addResponseHeader(response, header, content);
}

struct MHD_Response* MHD_create_response_from_buffer_with_free_callback_cls(
    size_t size, void* buffer, MHD_ContentReaderFreeCallback crfc, void* crfc_cls) {
  return microHttpd().createResponseFromBufferWithFreeCallbackCls(size, buffer, crfc, crfc_cls);
}

struct MHD_Response* MHD_create_response_from_callback(uint64_t size, size_t block_size,
                                                       MHD_ContentReaderCallback crc,
                                                       void* crc_cls,
                                                       MHD_ContentReaderFreeCallback crfc) {
  return microHttpd().createResponseFromCallback(size, block_size, crc, crc_cls, crfc);
}

struct MHD_Response* MHD_create_response_from_fd_at_offset64(uint64_t size, int fd,
                                                             uint64_t offset) {
  return microHttpd().createResponseFromFdAtOffset64(size, fd, offset);
}

void MHD_destroy_response(struct MHD_Response* response) {
  microHttpd().destroyResponse(response);
}

const char* MHD_lookup_connection_value(struct MHD_Connection* connection,
                                        enum MHD_ValueKind kind, const char* key) {
  return microHttpd().lookupConnectionValue(connection, kind, key);
}

enum MHD_Result MHD_queue_response(struct MHD_Connection* connection, unsigned int status_code,
                                   struct MHD_Response* response) {
  return microHttpd().queueResponse(connection, status_code, response);
}

void MHD_suspend_connection(struct MHD_Connection* connection) {
  microHttpd().suspendConnection(connection);
}

void MHD_resume_connection(struct MHD_Connection* connection) {
  microHttpd().resumeConnection(connection);
}

}  // extern "C"
