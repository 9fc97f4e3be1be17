// The module's entry points, its location, and the start-up error log.
#include "webhost/isapi.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "webhost/security_headers.h"
#include "webhost/server.h"

namespace webframe {
namespace {

// Held while the server is created or destroyed. Requests do not take it; they read g_running
// instead.
std::mutex g_start_mutex;
std::unique_ptr<TIWServer> g_server;         // guarded by g_start_mutex
// A plain pointer that does not keep the server alive, hence the rule that no request may overlap
// IsapiTerminateExtension.
std::atomic<TIWServer*> g_running{nullptr};  // g_server once started

// Server variables copied into every request.
const char* const kVariables[] = {
    "REMOTE_ADDR",     "REMOTE_PORT",  "SERVER_NAME", "SERVER_PORT", "SERVER_PROTOCOL",      "HTTP_HOST",
    "HTTP_USER_AGENT", "HTTP_REFERER", "HTTP_COOKIE", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE", "HTTP_ACCEPT_ENCODING",
};

// Tries a stack buffer first and allocates only when the callback fails and reports a larger size.
// A reported 600 leads to a second call with 600 bytes; a failure with a size up to 512, or above
// 65536, gives "".
std::string Variable(WFExtensionControlBlock* ecb, const char* name) {
  if (ecb->GetServerVariable == nullptr) return std::string();
  char small[512];
  std::size_t size = sizeof small;
  if (ecb->GetServerVariable(ecb->Connection, name, small, &size)) return std::string(small);
  if (size <= sizeof small || size > (64u << 10)) return std::string();
  std::string big(size, '\0');
  if (!ecb->GetServerVariable(ecb->Connection, name, big.data(), &size)) return std::string();
  // Cuts the buffer at the first NUL, dropping the terminator and any unused tail.
  big.resize(std::strlen(big.c_str()));
  return big;
}

// The one way out for replies, so the default security headers are added here. For HEAD the
// headers go out as for GET and only the body is left out.
void Send(WFExtensionControlBlock* ecb, const TWebResponse& response, bool head) {
  const std::string headers = response.HeaderBlock() + MissingSecurityHeaders(response);
  ecb->SendResponseHeaders(ecb->Connection, response.StatusCode(), headers.c_str());
  if (!head && !response.Content().empty())
    ecb->WriteClient(ecb->Connection, response.Content().data(), response.Content().size());
}

// Needs no server object, so it also works before start-up and after termination. The text is not
// escaped: pass fixed texts only.
void SendPlain(WFExtensionControlBlock* ecb, int status, const std::string& text) {
  TWebResponse response;
  response.SetStatusCode(status);
  response.SetContentType("text/html");
  response.SetContent("<html><body><h1>" + text + "</h1></body></html>");
  Send(ecb, response, false);
}

const char* Text(const char* s) { return s ? s : ""; }

}  // namespace

std::string ModuleFileName() {
  Dl_info info{};
  // Looks up the module that holds this very function, which is why its own address is passed.
  if (dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) == 0 || info.dli_fname == nullptr) return std::string();
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : path.string();
}

std::string ApplicationDirectory(const std::string& module_file) {
  std::string file = module_file;
  if (file.rfind("\\\\?\\", 0) == 0) file.erase(0, 4);
  std::size_t sep = file.find_last_of("/\\");
  // Keeps the separator: "/srv/app/mod.so" gives "/srv/app/", and a bare "mod.so" gives "./".
  std::string dir = sep == std::string::npos ? std::string("./") : file.substr(0, sep + 1);
  return dir;
}

void AppendStartupError(const std::string& module_file, const std::string& message) {
  std::filesystem::path err(module_file.empty() ? std::string("module") : module_file);
  // "/srv/app/mod.so" logs to "/srv/app/mod.err". If that file cannot be opened, the message is
  // dropped without an error.
  err.replace_extension(".err");
  std::ofstream out(err, std::ios::binary | std::ios::app);
  out << "Error: " << message << "\r\n";
}

int IsapiGetExtensionVersion(WFExtensionVersion* version) {
  // Found before the try block because both handlers need it to place the log. No exception from
  // the block may reach the C caller.
  const std::string module = ModuleFileName();
  try {
    if (version == nullptr) throw std::invalid_argument("No version block");
    std::lock_guard<std::mutex> guard(g_start_mutex);
    if (!g_server) {
      g_server = std::make_unique<TIWServer>(ApplicationDirectory(module));
      // Published only once the constructor has returned, so a request cannot meet a half-built
      // server. If the constructor throws, g_server stays empty and a later call tries again.
      g_running.store(g_server.get());
    }
    version->Version = WF_EXTENSION_VERSION;
    std::string description = g_server->Controller().Description;
    if (description.empty()) description = g_server->Controller().AppName;
    std::strncpy(version->Description, description.c_str(), WF_MAX_DESCRIPTION - 1);
    // strncpy writes no terminator when the text fills the space.
    version->Description[WF_MAX_DESCRIPTION - 1] = '\0';
    return 1;
  } catch (const std::exception& e) {
    AppendStartupError(module, e.what());
  } catch (...) {
    AppendStartupError(module, "Unknown error");
  }
  return 0;
}

int IsapiHttpExtensionProc(WFExtensionControlBlock* ecb) {
  if (ecb == nullptr || ecb->Size < sizeof(WFExtensionControlBlock) || ecb->SendResponseHeaders == nullptr ||
      ecb->WriteClient == nullptr || ecb->DoneWithRequest == nullptr)
    return WF_STATUS_ERROR;
  TIWServer* server = g_running.load();
  if (server == nullptr) {
    SendPlain(ecb, 503, "Service unavailable");
    return WF_STATUS_SUCCESS;
  }
  // Checked before the body is copied. A body of exactly 1048576 bytes still passes.
  if (ecb->BodyLength > kMaxRequestBody) {
    SendPlain(ecb, 413, "Request too large");
    return WF_STATUS_SUCCESS;
  }
  // Shared, because a queued request outlives this call.
  auto request = std::make_shared<TWebRequest>();
  request->SetMethod(Text(ecb->Method));
  request->SetScriptName(Text(ecb->ScriptName));
  request->SetPathInfo(Text(ecb->PathInfo));
  request->SetQuery(Text(ecb->QueryString));
  request->SetContent(
      Text(ecb->ContentType),
      ecb->Body ? std::string(reinterpret_cast<const char*>(ecb->Body), ecb->BodyLength) : std::string());
  for (const char* name : kVariables) {
    std::string value = Variable(ecb, name);
    if (!value.empty()) request->SetServerVariable(name, std::move(value));
  }
  const bool head = request->Method() == "HEAD";
  // The request is processed on the server's thread when a worker place is
  // free, and answered before returning; otherwise it waits for a worker,
  // which finishes it with DoneWithRequest.
  bool answered_here = false;
  // The callback may touch answered_here only when `here` is true, while this frame still exists.
  // A worker may run it after the function has returned, so ecb and head are captured by value.
  bool accepted = server->Run(request, [ecb, head, &answered_here](const TWebResponse& response, bool here) {
    Send(ecb, response, head);
    if (here)
      answered_here = true;
    else
      ecb->DoneWithRequest(ecb->Connection, WF_STATUS_SUCCESS);
  });
  if (!accepted) {
    SendPlain(ecb, 503, "Service unavailable");
    return WF_STATUS_SUCCESS;
  }
  // For a queued request ecb must not be used from here on: the worker may already have called
  // DoneWithRequest.
  return answered_here ? WF_STATUS_SUCCESS : WF_STATUS_PENDING;
}

int IsapiTerminateExtension(std::uint32_t) {
  std::lock_guard<std::mutex> guard(g_start_mutex);
  // Cleared first, so that new look-ups find no server while the old one shuts down. A second call
  // finds g_server empty and just returns 1.
  g_running.store(nullptr);
  if (g_server) {
    g_server->Shutdown();
    g_server.reset();
  }
  return 1;
}

}  // namespace webframe
