/*
 * Keeps a ZooKeeper node writer alive for the sink's instance nodes. Register connects with a
 * ten-second timeout and creates one ephemeral instance per path. Close drops the writer and with
 * it the session.
 */
#include "registration.h"

#include <chrono>

#include "zknode/zk_node_writer.h"

namespace sink {

struct Registration::Impl {
  std::unique_ptr<agent::zknode::NodeWriter> writer;  // its session holds the ephemeral nodes
};

Registration::Registration() : impl_(std::make_unique<Impl>()) {}
Registration::~Registration() = default;

bool Registration::Register(const std::string& zk, const std::vector<std::string>& paths,
                            std::string node, int port, std::string& error) {
  impl_->writer = agent::zknode::NodeWriter::Connect(zk, std::chrono::seconds(10), error);
  if (!impl_->writer) {
    error = "cannot connect to ZooKeeper " + zk + ": " + error;
    return false;
  }
  if (node.empty()) node = "sink-" + std::to_string(port);
  for (const std::string& path : paths) {
    // An empty returned string means success. On the first failure the loop stops, and nodes
    // already created stay registered until Close.
    error = impl_->writer->CreateInstance(path, node, "127.0.0.1", static_cast<uint32_t>(port),
                                          /*ephemeral=*/true);
    if (!error.empty()) {
      error = "cannot register under " + path + ": " + error;
      return false;
    }
  }
  return true;
}

void Registration::Close() { impl_->writer.reset(); }

}  // namespace sink
