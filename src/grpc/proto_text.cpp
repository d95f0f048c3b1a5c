/*
 * Turns a message into one line of protobuf text, either with a default printer or with one the
 * caller has set up.
 */
#include "grpc/proto_text.h"

namespace agent::grpc {

std::string SingleLineText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  return SingleLineText(message, printer);
}

std::string SingleLineText(const google::protobuf::Message& message,
                           google::protobuf::TextFormat::Printer& printer) {
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(message, &text);
  // Single-line mode follows every field with a blank, the last one too; an empty message gives
  // empty text, hence the check.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace agent::grpc
