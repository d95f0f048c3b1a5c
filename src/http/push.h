// The metric push routes of the local API: programs on the host hand the agent their own values,
// which are forwarded at once, in the request's task, to the transfer cluster (not through the
// send queue or the spool; a failed forward is not retried).
//
//  - "/api/update": a bare JSON list of values (numeric, or all text); plain-text answers.
//  - "/api/upload": a whole transfer request with the caller's token; every value is checked;
//    JSON answers with a numeric "RetCode"; forwarded through the relayed upload client.
//
// A JSON null among the values is a failure inside the handler (it throws): the router's recovery
// layer answers 500 and nothing is forwarded or counted.
#pragma once

#include "grpc/transfer.h"
#include "http/message.h"

namespace agent::http {

// POST "/api/update". `up` belongs to the agent's owner and outlives the handler.
Handler UpdateHandler(const grpc::Upstream& up);

// POST "/api/upload". Rejections and failed forwards count in ThirdPartFailedNum, a failed
// forward to the gray cluster in ThirdPartGrayFailedNum instead.
Handler UploadHandler(const grpc::Upstream& up);

}  // namespace agent::http
