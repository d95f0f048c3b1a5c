/*
 * Supplies the transfer token, using kDefaultTransferToken when the record's token is empty.
 */
#include "config/config.h"

namespace agent::config {

std::string TransferToken(const GlobalConfig& record) {
  return record.transfer.token.empty() ? kDefaultTransferToken : record.transfer.token;
}

}  // namespace agent::config
