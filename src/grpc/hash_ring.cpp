#include "grpc/hash_ring.h"

#include <zlib.h>

namespace agent::grpc {

uint32_t HashRing::Checksum(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return static_cast<uint32_t>(crc);
}

void HashRing::Add(const std::string& member) {
  for (int i = 0; i < kReplicas; ++i) {
    // A later member takes over a point it shares with an earlier one.
    points_[Checksum(std::to_string(i) + member)] = member;
  }
}

common::Result<std::string> HashRing::Get(std::string_view key) const {
  if (points_.empty()) return common::Failure("empty circle");
  auto it = points_.upper_bound(Checksum(key));
  if (it == points_.end()) it = points_.begin();
  return it->second;
}

}  // namespace agent::grpc
