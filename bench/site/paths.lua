-- wrk script of the site benchmark: requests the paths listed one a line in
-- the file named by SITE_BENCH_PATHS, in that order and round again; each
-- thread starts at its own place in the list, so the same run asks for the
-- same paths. At the end prints one "BENCH key=value ..." line for run.sh.
local paths = {}
for line in io.lines(os.getenv("SITE_BENCH_PATHS")) do
  if #line > 0 then
    paths[#paths + 1] = line
  end
end
assert(#paths > 0, "no paths in " .. tostring(os.getenv("SITE_BENCH_PATHS")))

local threads_started = 0
function setup(thread)
  thread:set("thread_number", threads_started)
  threads_started = threads_started + 1
end

local position = 0
function init(args)
  -- Threads start far apart in the list (7919 is prime).
  position = (thread_number or 0) * 7919
end

function request()
  position = position + 1
  return wrk.format("GET", paths[(position % #paths) + 1])
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d bytes=%d p50_us=%d p99_us=%d max_us=%d " ..
    "connect=%d read=%d write=%d timeout=%d status=%d\n",
    summary.requests, summary.duration, summary.bytes,
    latency:percentile(50), latency:percentile(99), latency.max,
    e.connect, e.read, e.write, e.timeout, e.status))
end
