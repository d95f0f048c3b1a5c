-- wrk script: POSTs the file named by PUSH_BODY to the target, as JSON, on every request.
local f = assert(io.open(os.getenv("PUSH_BODY"), "rb"))
wrk.body = f:read("*a")
f:close()
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
