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

#include "http/message.h"

namespace agent::http {

class Router {
 public:
  // `report` receives the recovery layer's report of a handler that threw (standard error in
  // production); it must outlive the router.
  explicit Router(std::ostream& report);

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
  Response Serve(const Request& request) const;

 private:
  const Handler* find(const std::string& method, const std::string& path) const;
  Response recover(const Request& request, const char* what) const;

  std::ostream& report_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;  // (method, path)
};

}  // namespace agent::http
