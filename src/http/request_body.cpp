/*
 * Keeps a growable byte buffer that starts as realloc'd heap memory and becomes an anonymous
 * mapping once it needs kMapFrom bytes or more. `mapped_` records which kind `data_` is, so that
 * release and growth use the matching call (free, or munmap and mremap). Moves hand the buffer
 * over and leave the source empty.
 */
#include "http/request_body.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace agent::http {
namespace {

// Rounds up to a whole number of pages; with 4096-byte pages, 5000 becomes 8192.
size_t pageRounded(size_t n) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

RequestBody::RequestBody(RequestBody&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
  other.mapped_ = false;
}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
  if (this != &other) {
    // The old buffer is freed first, so the swaps leave `other` empty with null data, zero sizes
    // and not mapped.
    release();
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }
  return *this;
}

RequestBody::~RequestBody() { release(); }

void RequestBody::release() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

void RequestBody::ReleaseRead(size_t upTo) {
  if (!mapped_) return;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // `from` is rounded up so the kept prefix is never touched, and `to` is rounded down so a partly
  // read page stays; with 4096-byte pages and upTo 10000, only the page at 4096 is dropped.
  const size_t from = pageRounded(kKeptPrefix);
  const size_t to = std::min(upTo, size_) / page * page;
  if (to > from) ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

void RequestBody::Append(std::string_view text) {
  if (text.empty()) return;
  if (text.size() > capacity_ - size_) {
    // Stops size_ + text.size() from overflowing and keeps the total under half the address range.
    if (text.size() > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    grow(size_ + text.size());
  }
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
}

void RequestBody::grow(size_t need) {
  // The capacity at least doubles, with a floor of 4096; a capacity of 4096 that needs 5000 grows
  // to 8192. Once the buffer is mapped, doubling keeps `wanted` at kMapFrom or above, so a mapping
  // never reaches realloc.
  const size_t wanted = std::max({need, capacity_ * 2, size_t{4096}});
  if (wanted < kMapFrom) {
    void* grown = std::realloc(data_, wanted);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return;
  }
  const size_t mapSize = pageRounded(wanted);
  void* grown = MAP_FAILED;
  if (mapped_) {
    grown = ::mremap(data_, capacity_, mapSize, MREMAP_MAYMOVE);
  } else {
    // On the first switch the heap bytes are copied into the new mapping before the heap block is
    // freed. If mmap fails, the old buffer stays intact and bad_alloc is thrown.
    grown = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown != MAP_FAILED && size_ > 0) std::memcpy(grown, data_, size_);
    if (grown != MAP_FAILED) std::free(data_);
  }
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = mapSize;
  mapped_ = true;
}

}  // namespace agent::http
