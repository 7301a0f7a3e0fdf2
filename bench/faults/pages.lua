-- wrk script of the database faults: the paths listed one a line in the
-- file named by SITE_BENCH_PATHS, in turn; prints the status and text of
-- the first few failed answers ("FAILED ...") and, at the end, one
-- "BENCH key=value ..." line.
local paths = {}
for line in io.lines(os.getenv("SITE_BENCH_PATHS")) do
  if #line > 0 then
    paths[#paths + 1] = line
  end
end

local position = 0
local shown = 0
function request()
  position = position + 1
  return wrk.format("GET", paths[(position % #paths) + 1])
end

function response(status, headers, body)
  if status ~= 200 and shown < 5 then
    shown = shown + 1
    io.write(string.format("FAILED %d %s\n", status, (body or ""):gsub("\n", " ")))
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d connect=%d read=%d write=%d timeout=%d status=%d\n",
    summary.requests, summary.duration, e.connect, e.read, e.write, e.timeout, e.status))
end
