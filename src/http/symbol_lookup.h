// Symbol look-up for program addresses, as profile viewers ask it of the diagnostic "symbol"
// route: the POST body "0x<hex>+0x<hex>+..." is answered with one "0x<hex> <name>" line per
// address that lies inside a symbol the dynamic linker knows (the agent is linked with its own
// symbols exported for this), C++ names demangled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::http {

inline constexpr size_t kMaxSymbolBody = 64 * 1024;   // bytes of one request body
inline constexpr size_t kMaxSymbolAddresses = 1024;   // addresses of one request

// The addresses of `body`: words joined by "+", each "0x" (or "0X") and 1 to 16 hex digits;
// nothing else, not even white space. An empty body is an empty list. Fails with a text fit to
// show the caller when the body is longer than kMaxSymbolBody, holds more than
// kMaxSymbolAddresses words or a malformed word.
common::Result<std::vector<uint64_t>> ParseSymbolAddresses(std::string_view body);

// The name of the function or object at `address` (demangled), or "" when no known symbol
// covers it. Never reads memory at `address`.
std::string SymbolAt(uint64_t address);

// "num_symbols: 1", then "0x<hex> <name>" for each of `addresses` that SymbolAt resolves (the
// others are left out, so that a viewer falls back to its own symbols for them).
std::string SymbolLookupText(const std::vector<uint64_t>& addresses);

}  // namespace agent::http
