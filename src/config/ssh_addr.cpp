// The SSH daemon's private listen address and the private-address checks.
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <mutex>

#include "common/split.h"
#include "config/config.h"
#include "config/local_ip.h"
#include "config/read_file.h"
#include "log/log.h"

namespace agent::config {
namespace {

// Trims the character 0x20 only (tabs stay) from both ends.
std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The address named by one configuration line, when the line is "ListenAddress <private IPv4>"
// with exactly one space in between.
std::optional<std::string> listenAddressOf(std::string_view line) {
  line = trimSpaces(line);
  constexpr std::string_view kKeyword = "ListenAddress";
  if (line.size() < kKeyword.size() || line.substr(0, kKeyword.size()) != kKeyword) {
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = common::Split(line, ' ');
  if (parts.size() != 2) return std::nullopt;
  std::string address(parts[1]);
  if (!checkAddr(address)) return std::nullopt;
  return address;
}

// The four bytes of an IPv4 address, or of an IPv4-mapped IPv6 address; nullopt otherwise.
std::optional<std::array<unsigned char, 4>> ipv4Bytes(const std::string& text) {
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return v4;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return std::nullopt;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kMappedPrefix, sizeof kMappedPrefix) != 0) return std::nullopt;
  std::memcpy(v4.data(), v6 + 12, 4);
  return v4;
}

}  // namespace

std::optional<std::string> getSSHAddr(const std::string& path) {
  const common::Result<std::string> content = readWholeFile(path);
  if (!content.ok()) {
    log::ERRORF("[config][getSSHAddr] read {} failed:{}\n", path, content.message());
    return std::nullopt;
  }
  std::optional<std::string> found;
  common::ForEachLine(*content, [&found](std::string_view line) {
    if (found) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    found = listenAddressOf(line);
  });
  return found;
}

bool checkAddr(const std::string& text) {
  if (text.empty() || text == "0.0.0.0" || text == "::") return false;
  return isPriviteIP(text);
}

bool isPriviteIP(const std::string& address) {
  auto b = ipv4Bytes(address);
  if (!b) return false;
  if ((*b)[0] == 127) return false;                                     // loopback
  if ((*b)[0] == 169 && (*b)[1] == 254) return false;                   // link-local unicast
  if ((*b)[0] == 224 && (*b)[1] == 0 && (*b)[2] == 0) return false;     // link-local multicast
  if ((*b)[0] == 10) return true;
  if ((*b)[0] == 172 && (*b)[1] >= 16 && (*b)[1] <= 31) return true;
  return (*b)[0] == 192 && (*b)[1] == 168;
}

}  // namespace agent::config
