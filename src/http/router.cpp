/*
 * Serves each request by looking up its (method, path) pair in the map that Handle fills. A route
 * that ChangesTheAgent is refused with 403 before its handler runs unless the request is
 * adminAllowed. A request with no route gets a redirect to its slash twin when that twin has a
 * route, and otherwise a 404. An exception from a handler becomes a 500 through recover, which
 * writes one timestamped line to the report stream.
 */
#include "http/router.h"

#include <chrono>
#include <exception>

#include "common/local_time.h"
#include "common/quote_prefix.h"

namespace agent::http {
namespace {

// The path with its trailing slash removed, or with one added; "" when there is none to try.
std::string slashTwin(const std::string& path) {
  // An empty path or the root has no twin, because stripping "/" from "/" would give "", and no
  // route is stored under "".
  if (path.empty() || path == "/") return "";
  // Example: "/api/" gives "/api", and "/api" gives "/api/".
  if (path.back() == '/') return path.substr(0, path.size() - 1);
  return path + "/";
}

}  // namespace

bool ChangesTheAgent(const std::string& path) {
  return path == "/api/reload" || path == "/debug/zk" || path == "/debug/transfer" ||
         path.rfind("/debug/pprof/", 0) == 0;
}

Router::Router(std::ostream& report, const common::Clock& clock)
    : report_(report), clock_(clock) {}

void Router::Handle(const std::string& method, const std::string& path, Handler handler) {
  routes_[{method, path}] = std::move(handler);
}

const Handler* Router::find(const std::string& method, const std::string& path) const {
  const auto it = routes_.find({method, path});
  return it == routes_.end() ? nullptr : &it->second;
}

Response Router::Serve(Request& request) const {
  if (const Handler* handler = find(request.method, request.path)) {
    // The admin check runs only once a route has matched. An unrouted path therefore never gets a
    // 403; it gets a redirect or a 404 instead.
    if (!request.adminAllowed && ChangesTheAgent(request.path)) {
      return Text(request.path + " answers on 127.0.0.1 only; set http.remote_admin to true to " +
                      "allow it on this address",
                  403);
    }
    try {
      return (*handler)(request);
    } catch (const std::exception& e) {
      return recover(request, e.what());
    } catch (...) {
      return recover(request, "unknown exception");
    }
  }
  const std::string twin = slashTwin(request.path);
  if (!twin.empty() && find(request.method, twin) != nullptr) {
    Response redirect;
    // A 307 tells the client to repeat the same method and body at the new location, so 301 is
    // used only for GET.
    redirect.status = request.method == "GET" ? 301 : 307;
    redirect.location = twin;
    return redirect;
  }
  return Text("404 page not found", 404);
}

Response Router::recover(const Request& request, const char* what) const {
  // One write, so that reports of parallel requests do not interleave.
  std::string line = "[Recovery] " + common::FormatLocalTime(clock_.Now(), "%Y/%m/%d - %H:%M:%S") +
                     " handler failed: " + request.method + " " +
                     common::QuotePrefix(request.path) + ": " + common::QuotePrefix(what) + "\n";
  report_.write(line.data(), static_cast<std::streamsize>(line.size()));
  report_.flush();
  return Response{500, "", "", ""};
}

}  // namespace agent::http
