// The -u one-shot mode: posts a JSON body to the push API of the agent running on this host.
#pragma once

#include <cstdint>
#include <string>

namespace agent::main {

struct PushResult {
  int exitStatus = 1;
  std::string output;  // what is printed to standard output (ends with a newline)
};

// Posts `body` to http://127.0.0.1:<port>/api/update with Content-Type application/json.
// A body shorter than 32 bytes is refused before any connection ("invalid input <body>"). A
// failed connection gives one line that names http.enabled and http.listen_port.
PushResult PushBody(const std::string& body, int64_t port);

// Runs PushBody with the configured http.listen_port, prints its output and ends the process.
[[noreturn]] void Update(const std::string& body);

}  // namespace agent::main
