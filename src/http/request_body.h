// The body of a request as the listener receives it.
//
// It grows with the bytes that arrive, never from a declared length. Up to kMapFrom bytes it
// lives on the heap; beyond, in a mapping of its own that grows in place (mremap, no copy, and
// only the pages written are resident) and goes back to the system the moment the body is
// destroyed, so a large push leaves no free memory behind in the allocator.
//
// Reads as a std::string_view; one thread uses a body at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agent::http {

class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::string_view text) { Append(text); }  // NOLINT: a body is its text
  RequestBody(const std::string& text) : RequestBody(std::string_view(text)) {}
  RequestBody(const char* text) : RequestBody(std::string_view(text)) {}
  RequestBody(RequestBody&& other) noexcept;
  RequestBody& operator=(RequestBody&& other) noexcept;
  RequestBody(const RequestBody& other) : RequestBody(other.View()) {}
  RequestBody& operator=(const RequestBody& other) {
    if (this != &other) *this = RequestBody(other.View());
    return *this;
  }
  ~RequestBody();

  // Appends `text`; throws std::bad_alloc when no memory can hold it.
  void Append(std::string_view text);

  // Gives back to the system the memory of a mapped body's bytes from kKeptPrefix up to `upTo`
  // (whole pages only), once a reader is done with them: they read as zeros afterwards, while the
  // first kKeptPrefix bytes (what a log line quotes of a body) and the size stay. Heap bodies are
  // small and are left as they are.
  void ReleaseRead(size_t upTo);
  static constexpr size_t kKeptPrefix = 4096;

  std::string_view View() const { return {data_, size_}; }
  operator std::string_view() const { return View(); }  // NOLINT: read wherever text is read
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t find(std::string_view text) const { return View().find(text); }

  // Bodies from this size on live in a mapping of their own.
  static constexpr size_t kMapFrom = size_t{1} << 20;

 private:
  void grow(size_t need);
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;  // data_ is a mapping (else heap memory, or null)
};

inline bool operator==(const RequestBody& body, std::string_view text) { return body.View() == text; }

}  // namespace agent::http
