/*
 * Gives ServeRequests its per-request steps: RefusalOf maps a Beast read error to a final status,
 * and RefusalAnswer builds the closing text answer for it. ToRequest moves the parser's method,
 * split target and body into a Request. ToWire turns a route's Response into a Beast response
 * stamped with a GMT Date.
 */
#include "http/connection.h"

#include <ctime>

#include "http/target.h"

namespace agent::http {
namespace {

namespace bhttp = boost::beast::http;

std::string httpDate(std::time_t now) {
  std::tm tm{};
  // gmtime_r fills the local tm instead of a shared static buffer.
  gmtime_r(&now, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace

std::optional<bhttp::status> RefusalOf(const boost::beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return bhttp::status::request_header_fields_too_large;
  if (ec == bhttp::error::body_limit) return bhttp::status::payload_too_large;
  // Any other error of Beast's HTTP category is a malformed request, answered 400; end_of_stream
  // and partial_message mean the peer left, so no answer is sent.
  if (ec.category() == make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return bhttp::status::bad_request;
  }
  return std::nullopt;
}

WireResponse RefusalAnswer(bhttp::status status) {
  // Version 11 is HTTP/1.1.
  WireResponse res{status, 11};
  res.set(bhttp::field::content_type, kTextType);
  res.set(bhttp::field::connection, "close");
  res.body() = std::to_string(static_cast<int>(status)) + " " +
               std::string(bhttp::obsolete_reason(status));
  res.prepare_payload();
  return res;
}

Request ToRequest(RequestParser& parser, std::stop_token stop) {
  Target target = ParseTarget(parser.Target());
  Request request;
  request.method = parser.Method();
  request.path = std::move(target.path);
  request.query = std::move(target.query);
  request.body = std::move(parser.Body());
  request.stop = std::move(stop);
  return request;
}

WireResponse ToWire(Response&& response, unsigned version, bool keepAlive, std::time_t now) {
  WireResponse res{static_cast<bhttp::status>(response.status), version};
  res.set(bhttp::field::date, httpDate(now));
  if (!response.contentType.empty()) res.set(bhttp::field::content_type, response.contentType);
  if (!response.location.empty()) res.set(bhttp::field::location, response.location);
  res.body() = std::move(response.body);
  // keep_alive sets the Connection header to suit the version, and prepare_payload then sets
  // Content-Length from the moved body.
  res.keep_alive(keepAlive);
  res.prepare_payload();
  return res;
}

}  // namespace agent::http
