// The parser of one HTTP/1.x request as the listeners read it from a connection.
//
// It keeps only what the routes use (method, target, version, keep-alive, "Expect") and never
// lets outside input decide an allocation or throw:
//  - a header name or value longer than kMaxFieldBytes fails with error::header_limit before
//    anything of it is stored (the listener answers 431); the request line and the header block
//    as a whole are bounded by the listener's header limit;
//  - the body grows with the bytes that arrive, never from a declared Content-Length or chunk
//    size, so a length of 10^15 with one byte of body costs one byte; a declared length above
//    the body limit fails with error::body_limit before any body is read.
//
// One connection thread owns a parser; a parser reads one request.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/request_body.h"

namespace agent::http {

// Longest header name or value accepted: what a header field container of 16-bit offsets holds.
inline constexpr size_t kMaxFieldBytes = 65533;

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }
  unsigned Version() const { return version_; }
  // The header asked for "100-continue" before the body is sent.
  bool ExpectsContinue() const { return expectContinue_; }
  // The body received so far (the whole body once the parser is done).
  RequestBody& Body() { return body_; }

 private:
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view data, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  std::string method_;
  std::string target_;
  unsigned version_ = 11;
  bool expectContinue_ = false;
  RequestBody body_;
};

}  // namespace agent::http
