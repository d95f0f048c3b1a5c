// Spool lines on which the direct reading path and the general JSON rules once disagreed (found by
// fuzz/spool_record_fuzz): both must give the same record, the value to the bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cache/spool_record.h"

namespace agent::cache {
namespace {

uint64_t bits(double value) {
  uint64_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  return raw;
}

TEST(SpoolRecordAgreement, NegativeZeroReadsTheSameOnBothPaths) {
  for (const char* line : {R"({"Value":-0})",
                           R"({"Metric":"m","Value":-0,"Timestamp":-9223372036854775808})"}) {
    SCOPED_TRACE(line);
    MetricValue direct, general;
    std::string error;
    ASSERT_TRUE(DecodeSpoolRecord(line, direct, error)) << error;
    ASSERT_TRUE(DecodeSpoolRecordByRules(line, general, error)) << error;
    EXPECT_EQ(direct.value(), 0.0);
    EXPECT_EQ(bits(direct.value()), bits(general.value()));
    EXPECT_EQ(direct.SerializeAsString(), general.SerializeAsString());
  }
}

}  // namespace
}  // namespace agent::cache
