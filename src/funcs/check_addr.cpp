#include "funcs/check_addr.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "config/config.h"
#include "funcs/gauges.h"
#include "log/log.h"

namespace agent::funcs {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The largest response header read before the answer counts as received.
constexpr uint32_t kHeaderLimit = 64 * 1024;

struct HttpUrl {
  std::string host;  // name or address, without brackets
  std::string port;  // "80" when the URL names none
  // The authority exactly as written, port included, sent as the Host header.
  std::string hostHeader;
  std::string target;  // path and query, "/" when empty
};

// "http://host[:port][/target]" split apart; nullopt for any other shape.
std::optional<HttpUrl> parseHttpUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || url.compare(0, kScheme.size(), kScheme) != 0) {
    return std::nullopt;
  }
  const std::string rest = url.substr(kScheme.size());
  const size_t slash = rest.find_first_of("/?#");
  HttpUrl out;
  out.hostHeader = rest.substr(0, slash);
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (out.target[0] != '/') out.target.insert(0, "/");
  if (const size_t hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
  std::string hostPort = out.hostHeader;
  // User info (any '@') and an empty authority are refused.
  if (hostPort.find('@') != std::string::npos || hostPort.empty()) return std::nullopt;
  out.port = "80";
  // Bracketed IPv6: "[::1]:8080" gives host "::1" and port "8080". Any character other than ':'
  // after ']' is refused, and "[::1]:" leaves an empty port that is refused below.
  if (hostPort[0] == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = hostPort.substr(1, close - 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return std::nullopt;
      out.port = hostPort.substr(close + 2);
    }
  } else {
    // With no colon, substr(0, npos) keeps the whole text as the host and the port stays "80".
    const size_t colon = hostPort.rfind(':');
    out.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) out.port = hostPort.substr(colon + 1);
  }
  // The length and digit checks run before stoi, so stoi only sees up to five digits and cannot
  // throw. For example, "99999" passes those checks but is then refused as above 65535.
  if (out.host.empty() || out.port.empty() || out.port.size() > 5 ||
      out.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(out.port) > 65535) {
    return std::nullopt;
  }
  return out;
}

// One GET exchange on `io`, up to the response header. `done` is set by the last step.
class Exchange {
 public:
  Exchange(asio::io_context& io, const HttpUrl& url)
      : resolver_(io), stream_(io), request_(http::verb::get, url.target, 11) {
    request_.set(http::field::host, url.hostHeader);
    request_.set(http::field::user_agent, "agent-addr-check");
    request_.set(http::field::connection, "close");
    // A response header larger than 64 KiB makes the header read fail, so such a server counts as
    // unreachable.
    parser_.header_limit(kHeaderLimit);
  }

  void Start(const HttpUrl& url, std::chrono::milliseconds limit) {
    // The expiry covers every later operation on stream_ (connect, write, header read). Once it
    // passes, they fail with a timeout error, which finish records.
    stream_.expires_after(limit);
    beast::error_code ec;
    // A numeric host skips the resolver. Only a name goes through async_resolve, which the
    // stream's expiry does not cover.
    const asio::ip::address address = asio::ip::make_address(url.host, ec);
    if (!ec) {
      const tcp::endpoint endpoint(address, static_cast<unsigned short>(std::stoi(url.port)));
      stream_.async_connect(endpoint, [this](beast::error_code e) { onConnect(e); });
      return;
    }
    resolver_.async_resolve(url.host, url.port,
                            [this](beast::error_code e, tcp::resolver::results_type results) {
                              if (e) return finish(e);
                              // Tries the resolved endpoints in order until one connects.
                              stream_.async_connect(results,
                                                    [this](beast::error_code e2, const auto&) {
                                                      onConnect(e2);
                                                    });
                            });
  }

  bool reached() const { return reached_; }
  const beast::error_code& error() const { return error_; }

 private:
  void onConnect(beast::error_code ec) {
    if (ec) return finish(ec);
    // The handlers capture this, so the Exchange has to stay alive as long as io can run them.
    http::async_write(stream_, request_, [this](beast::error_code e, size_t) {
      if (e) return finish(e);
      http::async_read_header(stream_, buffer_, parser_,
                              [this](beast::error_code e2, size_t) { finish(e2); });
    });
  }
  // Called by the first step that fails, or by the header read whether it fails or succeeds.
  void finish(beast::error_code ec) {
    error_ = ec;
    // reached_ becomes true only when the header was read without error; any HTTP status counts.
    reached_ = !ec;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  tcp::resolver resolver_;
  beast::tcp_stream stream_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::empty_body> parser_;
  // Starts as timed_out, so an exchange still pending when run_for returns reports a timeout and
  // reached() is false.
  beast::error_code error_ = asio::error::timed_out;
  bool reached_ = false;
};

}  // namespace

bool CheckAddr(const std::string& url, std::chrono::milliseconds limit) {
  const std::optional<HttpUrl> parsed = parseHttpUrl(url);
  if (!parsed) return false;
  asio::io_context io;
  Exchange exchange(io, *parsed);
  exchange.Start(*parsed, limit);
  // run_for returns when no work remains or after limit, whichever comes first.
  io.run_for(limit);
  return exchange.reached();
}

MetricValues AgentAddrResolution(const std::string& url, std::chrono::milliseconds limit) {
  // 0 means reachable and 1 unreachable. An empty URL skips the check and gives 1.
  const double value = !url.empty() && CheckAddr(url, limit) ? 0 : 1;
  Gauges().agentAddressResolution->Set(value);
  return {NewMetricValue("sys.host.agent.addr.resolution", value, "gauge")};
}

// The configuration is read at each call, so a changed plugin.wget applies from the next
// collection.
MetricValues AgentAddrResolution() { return AgentAddrResolution(config::Get()->plugin.wget); }

}  // namespace agent::funcs
