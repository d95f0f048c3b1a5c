/*
 * Implements Boost.Beast parser callbacks that collect a request's method, target, version, Expect
 * flag and body into the parser's members. Body bytes go into a RequestBody as they arrive, and a
 * failed allocation is reported as a body that is too large.
 */
#include "http/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <new>

namespace agent::http {

namespace bhttp = boost::beast::http;

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target,
                                    int version, error_code&) {
  // The views point into the parser's buffer, so method and target are copied to outlive the
  // callback.
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = bhttp::error::bad_method;  // a request parser never reads a status line
}

void RequestParser::on_field_impl(bhttp::field name, string_view nameText, string_view value,
                                  error_code& ec) {
  // A field name or value longer than kMaxFieldBytes ends the parse with header_limit.
  if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    ec = bhttp::error::header_limit;
    return;
  }
  // The Expect value is compared case-insensitively.
  if (name == bhttp::field::expect && boost::beast::iequals(value, "100-continue")) {
    expectContinue_ = true;
  }
}

std::size_t RequestParser::on_body_impl(string_view data, error_code& ec) {
  try {
    body_.Append(std::string_view(data.data(), data.size()));
  } catch (const std::bad_alloc&) {
    ec = bhttp::error::body_limit;  // what arrived does not fit in memory: refuse it as too large
    return 0;
  }
  // Returning the whole size tells the parser that every byte was taken.
  return data.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code& ec) {
  // Chunked bodies take the same path, and the chunk size is ignored.
  return on_body_impl(data, ec);
}

}  // namespace agent::http
