// Wire-format checks of the messages exchanged with the servers.
#include <gtest/gtest.h>

#include <string>

#include "namenode.pb.h"
#include "orvex3.pb.h"

namespace {

// Builds a byte string from literal byte values, so expected wire encodings can be written out
// exactly.
std::string Bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// Zero numbers and empty strings count as unset and are left off the wire, yet they decode back to
// the same zero and empty values.
TEST(ProtoTest, ZeroValueAndEmptyTagsAreNotEncoded) {
  orvex3::TransferRequest_MetricValue value;
  value.set_metric("m");
  value.set_value(0);
  value.set_tags("");
  // Only field 4 ("m") is on the wire.
  EXPECT_EQ(value.SerializeAsString(), Bytes({0x22, 0x01, 'm'}));

  orvex3::TransferRequest_MetricValue decoded;
  ASSERT_TRUE(decoded.ParseFromString(value.SerializeAsString()));
  EXPECT_EQ(decoded.value(), 0.0);
  EXPECT_EQ(decoded.tags(), "");
  EXPECT_EQ(decoded.metric(), "m");
}

TEST(ProtoTest, RequestAndNestedValueNumberFieldsIndependently) {
  orvex3::TransferRequest request;
  request.set_token("T");
  request.add_metricvalues()->set_metric("M");
  const std::string wire = request.SerializeAsString();
  // Field 3 (the nested value, holding its own field 4 = "M") then field 4 of the request = "T".
  EXPECT_EQ(wire, Bytes({0x1a, 0x03, 0x22, 0x01, 'M', 0x22, 0x01, 'T'}));

  orvex3::TransferRequest decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_EQ(decoded.token(), "T");
  ASSERT_EQ(decoded.metricvalues_size(), 1);
  EXPECT_EQ(decoded.metricvalues(0).metric(), "M");
}

// Decoders must accept a repeated number field in both encodings; both inputs decode to two ports
// and differ only in the second.
TEST(ProtoTest, MonitorPortsAcceptPackedAndUnpackedInput) {
  const std::string unpacked = Bytes({0x18, 0x16, 0x18, 0x50});         // 22, 80
  const std::string packed = Bytes({0x1a, 0x03, 0x16, 0xbb, 0x03});     // 22, 443
  for (const auto& [wire, second] : {std::pair{unpacked, 80u}, std::pair{packed, 443u}}) {
    orvex3::MonitorItemsResponse response;
    ASSERT_TRUE(response.ParseFromString(wire));
    ASSERT_EQ(response.monitorports_size(), 2);
    EXPECT_EQ(response.monitorports(0), 22u);
    EXPECT_EQ(response.monitorports(1), second);
  }
  // Output uses the packed form.
  orvex3::MonitorItemsResponse out;
  out.add_monitorports(22);
  out.add_monitorports(443);
  // Serializing the same ports must give exactly the packed bytes, so the field is always written
  // packed.
  EXPECT_EQ(out.SerializeAsString(), packed);
}

TEST(ProtoTest, NameNodeContentDecodesExampleRecord) {
  const std::string record =
      Bytes({0x0a, 0x08, '1', '0', '.', '0', '.', '0', '.', '1', 0x50, 0x88, 0x27});
  // Guards the literal itself: a wrong count here would mean the record is wrong, not the decoder.
  ASSERT_EQ(record.size(), 13u);
  orvex3::NameNodeContent node;
  ASSERT_TRUE(node.ParseFromString(record));
  EXPECT_EQ(node.ip(), "10.0.0.1");
  EXPECT_EQ(node.port(), 5000u);
}

// This is the same record with the port dropped. The parse itself reports failure, so a missing
// port is caught at decode time rather than read as zero.
TEST(ProtoTest, NameNodeContentWithoutPortIsRejected) {
  const std::string record = Bytes({0x0a, 0x08, '1', '0', '.', '0', '.', '0', '.', '1'});
  orvex3::NameNodeContent node;
  EXPECT_FALSE(node.ParseFromString(record));
}

TEST(ProtoTest, ServicesExposeEveryMethodPath) {
  const auto* transfer = orvex3::TransferRequest::descriptor()->file()->FindServiceByName("Transfer");
  const auto* hbs = orvex3::TransferRequest::descriptor()->file()->FindServiceByName("HeartBeater");
  ASSERT_NE(transfer, nullptr);
  ASSERT_NE(hbs, nullptr);
  for (const char* m : {"Update", "StringUpdate"}) EXPECT_NE(transfer->FindMethodByName(m), nullptr) << m;
  for (const char* m : {"HeartbeatAlive", "ReportVersion", "MonitorItems", "KernelLogConf",
                        "MinePlugins", "AgentUpdate", "SnmpAgentPlugins", "IPMITargets"}) {
    EXPECT_NE(hbs->FindMethodByName(m), nullptr) << m;
  }
  // The count pins the service to exactly these eight methods, so adding or removing one must also
  // update this list.
  EXPECT_EQ(hbs->method_count(), 8);
  // The full name carries the package prefix, which the method paths that clients call are built
  // from.
  EXPECT_EQ(transfer->full_name(), "orvex3.Transfer");
}

}  // namespace
