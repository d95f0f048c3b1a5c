/*
 * Parses a "+"-joined list of hex addresses within fixed size limits. Each address is resolved
 * with dladdr1 against the loaded objects' symbol tables, and the resolved ones are printed in the
 * line format that profile viewers read. ParseSymbolAddresses is the only step that can fail;
 * SymbolLookupText leaves out any address that SymbolAt cannot place.
 */
#include "http/symbol_lookup.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/quote_prefix.h"
#include "common/split.h"

namespace agent::http {
namespace {

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" and 1 to 16 hex digits.
std::optional<uint64_t> parseAddress(std::string_view word) {
  // Lengths 3 to 18 allow "0x" plus 1 to 16 digits. Sixteen hex digits always fit in 64 bits, so
  // the shift below cannot lose bits.
  if (word.size() < 3 || word.size() > 18 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : word.substr(2)) {
    if (!hexDigit(c)) return std::nullopt;
    // OR-ing 0x20 lowercases A–F, so 'B' and 'b' both give 11.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
  // When demangling fails (status non-zero or a null result), for example on a plain C symbol, the
  // name is returned unchanged.
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

}  // namespace

common::Result<std::vector<uint64_t>> ParseSymbolAddresses(std::string_view body) {
  if (body.size() > kMaxSymbolBody) {
    return common::Failure(fmt::format("body too large: at most {} bytes", kMaxSymbolBody));
  }
  std::vector<uint64_t> addresses;
  if (body.empty()) return addresses;
  const std::vector<std::string_view> words = common::Split(body, '+');
  // The word count is checked before any word is parsed, so an overlong list fails without doing
  // per-word work.
  if (words.size() > kMaxSymbolAddresses) {
    return common::Failure(fmt::format("too many addresses: at most {}", kMaxSymbolAddresses));
  }
  for (std::string_view word : words) {
    const std::optional<uint64_t> address = parseAddress(word);
    if (!address) {
      return common::Failure("malformed address \"" + common::QuotePrefix(word, 64) +
                             "\": want 0x and 1 to 16 hex digits, joined by +");
    }
    addresses.push_back(*address);
  }
  return addresses;
}

std::string SymbolAt(uint64_t address) {
  // dladdr1 only searches the loaded objects' symbol tables; the address is never dereferenced.
  Dl_info info{};
  void* entry = nullptr;  // the symbol's ElfW(Sym) when found
  const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
  if (::dladdr1(at, &info, &entry, RTLD_DL_SYMENT) == 0 ||
      info.dli_sname == nullptr || info.dli_saddr == nullptr) {
    return "";
  }
  // dladdr1 gives the nearest symbol below the address; it must also reach the address.
  const auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  const uint64_t size = symbol != nullptr ? symbol->st_size : 0;
  // Example: a symbol at 0x1000 with size 0x20 covers 0x1000 to 0x101f, so 0x1020 gives "". A
  // symbol of size 0, or one with no entry, matches only its exact start.
  if (address != start && address - start >= size) return "";
  return demangle(info.dli_sname);
}

std::string SymbolLookupText(const std::vector<uint64_t>& addresses) {
  std::string text = "num_symbols: 1\n";
  for (uint64_t address : addresses) {
    const std::string name = SymbolAt(address);
    // Unresolved addresses produce no line at all rather than an empty name.
    if (!name.empty()) text += fmt::format("{:#x} {}\n", address, name);
  }
  return text;
}

}  // namespace agent::http
