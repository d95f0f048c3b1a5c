// Consistent-hash ring used to pick the heartbeat server of this agent.
//
// Every member (an address text) owns kReplicas points. The point of member m with replica index
// i is the CRC-32 (IEEE, zlib's crc32) of the decimal digits of i followed directly by m
// ("0" + m, "1" + m, ... "19" + m). Lookup of a key: the member owning the first point strictly
// greater than CRC-32(key), wrapping to the smallest point. When two members produce the same
// point, the member added later owns it. Not thread-safe: build one per use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::grpc {

class HashRing {
 public:
  static constexpr int kReplicas = 20;

  // Adds the kReplicas points of `member`.
  void Add(const std::string& member);

  // The member for `key`; fails with "empty circle" when the ring is empty.
  common::Result<std::string> Get(std::string_view key) const;

  // CRC-32 (IEEE) of a text.
  static uint32_t Checksum(std::string_view text);

 private:
  std::map<uint32_t, std::string> points_;  // point -> owning member, ascending
};

}  // namespace agent::grpc
