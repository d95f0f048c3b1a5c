// Fuzzes the two push-body decoders of the local API ("/api/update", "/api/upload") on the same
// input. Besides crashes, leaks and undefined behaviour it checks what the handlers rely on:
//  - an "/api/update" failure is one of its two 400 texts;
//  - an accepted body marks its first null element inside the decoded list, and a text list only
//    comes from a body the numeric reading refused (so a numeric body is never read as text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/push_body.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void checkUpdate(std::string_view body) {
  const agent::common::Result<agent::http::UpdateBody> got = agent::http::DecodeUpdateBody(body);
  if (!got.ok()) {
    if (got.message() != agent::http::kUpdateNotUnique &&
        got.message() != agent::http::kUpdateNotFloatOrString) {
      fail("update decoder failed with an unknown text", body);
    }
    return;
  }
  if (got->firstAbsent && *got->firstAbsent >= got->size()) fail("null mark beyond the list", body);
  if (got->strings && !got->numeric->metricvalues().empty()) fail("text body kept numeric values", body);
}

void checkUpload(std::string_view body) {
  const agent::common::Result<agent::http::UploadBody> got = agent::http::DecodeUploadBody(body);
  if (!got.ok()) {
    if (got.message().empty()) fail("upload decoder failed without a text", body);
    return;
  }
  const auto size = static_cast<size_t>(got->request->metricvalues_size());
  if (got->firstAbsent && *got->firstAbsent >= size) fail("null mark beyond the list", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkUpdate(body);
  checkUpload(body);
  return 0;
}
