/*
 * Wraps the ZooKeeper C client in blocking calls that build and remove name-service nodes, each
 * returning error text, or an empty string on success. Connect starts a handle whose watcher wakes
 * a condition variable on session events, then sleeps until the handle reports a connected state.
 * CreateNode builds missing parents with EnsurePath, deletes any node already at the path and
 * creates it anew. Delete walks the tree depth-first through Children. All calls go through the
 * one handle, whose watcher context is the SessionWait.
 */
#include "zknode/zk_node_writer.h"

#include <zookeeper/zookeeper.h>

#include <condition_variable>
#include <mutex>

#include "namenode.pb.h"

namespace agent::zknode {
namespace {

// The session timeout requested from the server; Connect's `timeout` only bounds how long it waits
// for that session.
constexpr int kSessionTimeoutMs = 10000;

}  // namespace

// Session events of the writer's handle; owned by the writer, destroyed after its handle.
struct NodeWriter::SessionWait {
  std::mutex mu;
  std::condition_variable cv;
};

namespace {

void sessionWatcher(zhandle_t*, int type, int, const char*, void* ctx) {
  if (type != ZOO_SESSION_EVENT || ctx == nullptr) return;
  auto* wait = static_cast<NodeWriter::SessionWait*>(ctx);
  { std::lock_guard lock(wait->mu); }
  wait->cv.notify_all();
}

// The writer's handle keeps quiet: its failures are returned to the caller instead (a server
// that has just started refuses the first attempts, which the client logs as errors).
void writerLog(const char*) {}

std::string failure(const std::string& what, int rc) { return what + ": " + zerror(rc); }

}  // namespace

std::string EncodeNameNode(const std::string& ip, uint32_t port) {
  orvex3::NameNodeContent record;
  record.set_ip(ip);
  record.set_port(port);
  return record.SerializeAsString();
}

std::unique_ptr<NodeWriter> NodeWriter::Connect(const std::string& servers,
                                                std::chrono::milliseconds timeout,
                                                std::string& error) {
  std::unique_ptr<NodeWriter> writer(new NodeWriter());
  SessionWait& wait = *writer->session_;
  // The watcher receives `wait` as its context, so the SessionWait must stay alive until
  // zookeeper_close in the destructor has run.
  writer->zh_ = zookeeper_init2(servers.c_str(), sessionWatcher, kSessionTimeoutMs, nullptr,
                                &wait, 0, writerLog);
  zhandle_t* zh = writer->zh_;
  if (zh == nullptr) {
    error = "cannot start a client for " + servers;
    return nullptr;
  }
  std::unique_lock lock(wait.mu);
  // The predicate is rechecked on every wakeup; on timeout the unique_ptr is dropped, and its
  // destructor closes the handle.
  if (!wait.cv.wait_for(lock, timeout, [zh] { return zoo_state(zh) == ZOO_CONNECTED_STATE; })) {
    error = "no session with " + servers;
    return nullptr;
  }
  return writer;
}

NodeWriter::NodeWriter() : session_(std::make_unique<SessionWait>()) {}

NodeWriter::~NodeWriter() {
  if (zh_ != nullptr) zookeeper_close(zh_);
}

std::string NodeWriter::EnsurePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return "invalid path " + path;
  // For "/a/b" the loop creates "/a", then, with `end` at npos, the whole "/a/b" before returning.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    int rc = zoo_create(zh_, prefix.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
    if (rc != ZOK && rc != ZNODEEXISTS) return failure("create " + prefix, rc);
    if (end == std::string::npos) return {};
  }
}

std::string NodeWriter::CreateNode(const std::string& fullPath, const std::string& data,
                                   bool ephemeral) {
  size_t slash = fullPath.rfind('/');
  if (slash == std::string::npos) return "invalid path " + fullPath;
  if (slash > 0) {
    if (std::string err = EnsurePath(fullPath.substr(0, slash)); !err.empty()) return err;
  }
  // Deleting first makes the call a replacement; version -1 matches any version of the existing
  // node.
  int rc = zoo_delete(zh_, fullPath.c_str(), -1);
  if (rc != ZOK && rc != ZNONODE) return failure("delete " + fullPath, rc);
  rc = zoo_create(zh_, fullPath.c_str(), data.data(), static_cast<int>(data.size()),
                  &ZOO_OPEN_ACL_UNSAFE, ephemeral ? ZOO_EPHEMERAL : 0, nullptr, 0);
  return rc == ZOK ? std::string() : failure("create " + fullPath, rc);
}

std::string NodeWriter::CreateInstance(const std::string& path, const std::string& child,
                                       const std::string& ip, uint32_t port, bool ephemeral) {
  return CreateNode(path + "/" + child, EncodeNameNode(ip, port), ephemeral);
}

std::string NodeWriter::Children(const std::string& path, std::vector<std::string>& children) {
  String_vector sv{};
  int rc = zoo_get_children(zh_, path.c_str(), 0, &sv);
  if (rc != ZOK) return failure("list " + path, rc);
  // The names are copied out before the C client's vector is freed.
  children.assign(sv.data, sv.data + sv.count);
  deallocate_String_vector(&sv);
  return {};
}

std::string NodeWriter::CreationZxid(const std::string& path, int64_t& zxid) {
  struct Stat stat {};
  int rc = zoo_exists(zh_, path.c_str(), 0, &stat);
  if (rc != ZOK) return failure("stat " + path, rc);
  zxid = stat.czxid;
  return {};
}

std::string NodeWriter::Delete(const std::string& path) {
  std::vector<std::string> children;
  std::string err = Children(path, children);
  // A missing node is recognised by the ZNONODE message that failure() put into the text.
  if (!err.empty()) return err.find(zerror(ZNONODE)) != std::string::npos ? std::string() : err;
  for (const std::string& child : children) {
    // Children go first because ZooKeeper refuses to delete a node that still has children.
    if (err = Delete(path + "/" + child); !err.empty()) return err;
  }
  int rc = zoo_delete(zh_, path.c_str(), -1);
  return rc == ZOK || rc == ZNONODE ? std::string() : failure("delete " + path, rc);
}

}  // namespace agent::zknode
