// The request and answer of one local-API call, apart from the wire: the server parses a request
// into a Request, a route turns it into a Response, and the server writes that back.
//
// Handlers are plain functions of a Request, so they are tested without a socket. A handler may
// throw: the router's recovery layer turns any exception into status 500 with an empty body.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "http/request_body.h"

namespace agent::http {

// Content types of the two answer forms and of the text exposition.
inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target's path, percent-decoded
  // Query parameters, percent-decoded; a key given more than once keeps its first value.
  std::map<std::string, std::string> query;
  RequestBody body;
  // Set when the body could not be read whole (the peer ended its side before the declared
  // length arrived): the cause, e.g. "unexpected EOF"; `body` then holds what did arrive.
  std::optional<std::string> bodyError;
  // False on a listener where the routes that change the agent must not answer (Router::Serve).
  bool adminAllowed = true;
  // Stopped when the server stops: a handler that waits (a profile over some seconds) ends early.
  std::stop_token stop;

  // The value of query parameter `key`, or "" when it is absent.
  std::string Query(const std::string& key) const;
};

struct Response {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::string body;
  std::string location;  // the Location header of a redirect; empty otherwise
};

// A handler may release what it has read of the request (a large body, once decoded, goes before
// the values are sent); the router reads only the method and path after it.
using Handler = std::function<Response(Request&)>;

// 200 with a compact JSON body.
Response Json(std::string body, int status = 200);
// 200 with a plain-text body.
Response Text(std::string body, int status = 200);

}  // namespace agent::http
