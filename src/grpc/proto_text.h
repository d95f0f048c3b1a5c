// Protocol Buffers messages as one-line text for log lines.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <string>

namespace agent::grpc {

// `message` in the Protocol Buffers text format on a single line, without a trailing blank.
std::string SingleLineText(const google::protobuf::Message& message);

// The same with a printer the caller has set up (for example to mask a field); the printer is
// switched to single-line mode.
std::string SingleLineText(const google::protobuf::Message& message,
                           google::protobuf::TextFormat::Printer& printer);

}  // namespace agent::grpc
