// The sink's command line (see README.md in this folder).
#pragma once

#include <string>
#include <vector>

#include "control.h"

namespace sink {

struct Options {
  int port = 0;                        // 0: pick a free port
  std::string out;                     // empty: standard output
  std::string zk;                      // ZooKeeper server list for the instance nodes
  std::vector<std::string> registers;  // node paths to register under
  std::string node;                    // child name of the instance nodes (default sink-<port>)
  std::string control;                 // control file re-read on every call
  std::string token;                   // expected token (others are rejected)
  bool countsOnly = false;             // transfer lines carry the value count, not the values
  Behaviour behaviour;                 // the behaviour flags
};

// Parses argv; returns false with `error` set on an unknown flag or a bad value.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace sink
