// A small synchronous ZooKeeper writer for development tools and tests: registers server
// instances (NameNodeContent records) as children of a name-service node.
//
// Errors are returned as text; an empty string means success. Not thread-safe: one writer per
// thread. Ephemeral nodes live as long as the writer's session, i.e. until the writer is
// destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _zhandle;  // the C client's handle (zhandle_t)

namespace agent::zknode {

// The NameNodeContent record (ip, port) in its wire form.
std::string EncodeNameNode(const std::string& ip, uint32_t port);

class NodeWriter {
 public:
  // Connects to `servers` ("host:port,...") and waits up to `timeout` for a session. Returns
  // nullptr and sets `error` when no session comes.
  static std::unique_ptr<NodeWriter> Connect(const std::string& servers,
                                             std::chrono::milliseconds timeout,
                                             std::string& error);
  ~NodeWriter();  // closes the session: its ephemeral nodes go away
  NodeWriter(const NodeWriter&) = delete;
  NodeWriter& operator=(const NodeWriter&) = delete;

  // Creates `path` and its missing parents as persistent nodes; existing nodes are fine.
  std::string EnsurePath(const std::string& path);
  // Creates (or replaces) node `path`/`child` holding the record (ip, port). The parent path is
  // made first when missing.
  std::string CreateInstance(const std::string& path, const std::string& child,
                             const std::string& ip, uint32_t port, bool ephemeral);
  // Creates (or replaces) node `fullPath` holding `data` as given (e.g. an incomplete record).
  std::string CreateNode(const std::string& fullPath, const std::string& data, bool ephemeral);
  // Deletes `path` with everything below it; a missing node is fine.
  std::string Delete(const std::string& path);
  // The children of `path`, in the order the server lists them.
  std::string Children(const std::string& path, std::vector<std::string>& children);

  // The transaction id that created `path` (its czxid).
  std::string CreationZxid(const std::string& path, int64_t& zxid);

  struct SessionWait;

 private:
  NodeWriter();
  _zhandle* zh_ = nullptr;
  std::unique_ptr<SessionWait> session_;  // the handle's watcher context; outlives the handle
};

}  // namespace agent::zknode
