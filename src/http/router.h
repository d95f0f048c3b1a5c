// The routing engine of the local API: exact paths per method, trailing-slash redirects, the
// "404 page not found" answer and the recovery layer.
//
// Routes are registered before the listeners start and never change afterwards, so Serve reads
// the table without a lock and may run on any number of connection threads at once.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "common/clock.h"
#include "http/message.h"

namespace agent::http {

// True for the routes that change the agent or take its time: the reload, the two name-service
// settings and every diagnostic profile under "/debug/pprof/".
bool ChangesTheAgent(const std::string& path);

class Router {
 public:
  // `report` receives the recovery layer's report of a handler that threw (standard error in
  // production), stamped with `clock`'s time; both must outlive the router.
  Router(std::ostream& report, const common::Clock& clock);

  // Registers `handler` for `method` and the exact `path`. A later registration of the same
  // method and path replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, Handler handler);

  // The answer to `request`:
  //  - the handler of its method and path;
  //  - otherwise, when the path with its trailing slash removed (or one added) has a handler for
  //    the method, a redirect there: 301 for GET, 307 for every other method;
  //  - otherwise 404 with the text "404 page not found" (also for a path routed under another
  //    method only).
  // A handler that throws is answered with 500 and an empty body, and the failure is reported.
  // A request that is not `adminAllowed` to a route that ChangesTheAgent is answered 403 with a
  // one-line text naming 127.0.0.1 and the setting http.remote_admin; its handler does not run.
  // The handler may release parts of `request` (see Handler).
  Response Serve(Request& request) const;
  Response Serve(Request&& request) const { return Serve(request); }

 private:
  const Handler* find(const std::string& method, const std::string& path) const;
  Response recover(const Request& request, const char* what) const;

  std::ostream& report_;
  const common::Clock& clock_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;  // (method, path)
};

}  // namespace agent::http
