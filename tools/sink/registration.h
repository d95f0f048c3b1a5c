// The sink's instance nodes: one ephemeral child per registered path, holding the
// NameNodeContent record {ip 127.0.0.1, port}. The nodes vanish when the ZooKeeper session ends
// (Close, or the process exits).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sink {

class Registration {
 public:
  Registration();
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Connects to `zk` and creates `<path>/<node>` for every path (parents created as needed);
  // `node` empty means "sink-<port>". Returns false with `error` set on the first failure.
  bool Register(const std::string& zk, const std::vector<std::string>& paths, std::string node,
                int port, std::string& error);

  // Ends the session, removing the nodes. Idempotent.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sink
