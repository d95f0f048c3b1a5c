// Parser of `ps aux` output for the process CPU sampler: the pids of the lines that mention a
// watched name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace agent::sys {

// Fixed text: nothing from outside the agent is ever added to it.
inline constexpr const char* kPsAuxCommand = "ps aux";

struct PsAuxPids {
  std::vector<int32_t> pids;        // in line order
  std::vector<std::string> errors;  // one per line whose PID column is not a number
};

// The second field (PID) of every line of `output` that contains `name` anywhere and has at least
// 4 fields. A PID that is not a decimal 32-bit integer gives an error text instead (as
// "strconv.Atoi: parsing \"<field>\": invalid syntax").
PsAuxPids ParsePsAuxPids(std::string_view output, std::string_view name);

}  // namespace agent::sys
