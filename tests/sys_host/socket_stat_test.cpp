#include "toolkits/sys/socket_stat.h"

#include <gtest/gtest.h>

namespace agent::sys {
namespace {

TEST(ParseSocketStatSummary, Cases) {
  struct Case {
    const char* output;
    double estab, timeWait, closeWait;
  };
  const Case cases[] = {
      {"LISTEN 12\nESTAB 31\nTIME-WAIT 4\nCLOSE-WAIT 2\n", 31, 4, 2},
      {"ESTAB 31\nTIME-WAIT 4\n", 31, 4, 0},                 // no CLOSE-WAIT line: 0
      {"", 0, 0, 0},
      {"ESTAB\nTIME-WAIT x\nSYN-SENT 3\n", 0, 0, 0},         // too few words; not a number
      {"CLOSE-WAIT 1\nCLOSE-WAIT 9\n", 0, 0, 9},             // the later line wins
      {"FIN-WAIT-1 2\nESTAB 5", 5, 0, 0},                    // last line without newline
  };
  for (const Case& c : cases) {
    SocketStates states = ParseSocketStatSummary(c.output);
    EXPECT_EQ(states.size(), 3u) << c.output;
    EXPECT_EQ(states.at("ESTAB"), c.estab) << c.output;
    EXPECT_EQ(states.at("TIME-WAIT"), c.timeWait) << c.output;
    EXPECT_EQ(states.at("CLOSE-WAIT"), c.closeWait) << c.output;
  }
}

}  // namespace
}  // namespace agent::sys
