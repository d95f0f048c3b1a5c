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
    const common::Result<MetricValue> direct = DecodeSpoolRecord(line);
    const common::Result<MetricValue> general = DecodeSpoolRecordByRules(line);
    ASSERT_TRUE(direct.ok()) << direct.message();
    ASSERT_TRUE(general.ok()) << general.message();
    EXPECT_EQ(direct->value(), 0.0);
    EXPECT_EQ(bits(direct->value()), bits(general->value()));
    EXPECT_EQ(direct->SerializeAsString(), general->SerializeAsString());
  }
}

}  // namespace
}  // namespace agent::cache
