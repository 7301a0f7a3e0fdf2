// Throughput of the server over loopback and the memory an idle connection
// costs. Run: build-http/bench/http/http_bench
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "http/http.h"
#include "support/http_client.h"

namespace {

using testsupport::Client;

// /N answers an HTML page of N bytes.
boost::asio::awaitable<void> Page(http::ResponseWriter& w, http::Request& r) {
  // The digits after the slash give the length of the whole body, markup included: /2048 answers
  // 2048 bytes.
  const std::size_t size = std::stoul(r.path.substr(1));
  std::string body = "<!DOCTYPE html><html><body>";
  // The opening markup is 27 bytes, so this pads a longer page with x and cuts a shorter one, as
  // for /16. The size is exact either way, and BM_KeepAlive checks it.
  body.resize(size, 'x');
  (void)w.Write(body);
  co_return;
}

// One server for the whole run, shared by the benchmark threads.
class BenchServer final {
 public:
  BenchServer() : server_({}, Page) {
    // Port 0 lets the system choose a free port. Listening comes before the thread starts, so
    // whoever gets the server from Shared() can already ask Port() for the choice.
    if (server_.Listen("127.0.0.1:0")) std::abort();
    thread_ = std::thread([this] {
      if (server_.Serve()) std::abort();
    });
  }
  ~BenchServer() {
    // The thread stays inside Serve() until the server is stopped, so joining first would wait for
    // ever.
    server_.Stop();
    thread_.join();
  }
  uint16_t Port() const { return server_.Port(); }

 private:
  http::Server server_;
  std::thread thread_;
};

BenchServer& Shared() {
  // Built on the first call. C++ guards this initialisation against concurrent callers, which the
  // eight-thread run of BM_KeepAlive needs.
  static BenchServer server;
  return server;
}

std::string Request(std::size_t size, bool close = false) {
  return "GET /" + std::to_string(size) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Sequential requests on one kept-alive connection per thread.
void BM_KeepAlive(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto [client, err] = Client::Connect(Shared().Port());
  if (err) return state.SkipWithError(err.Text().c_str());
  const std::string request = Request(size);
  for (auto _ : state) {
    if (client.Send(request)) return state.SkipWithError("send failed");
    auto [r, read_err] = client.ReadResponse();
    if (read_err || r.body.size() != size) return state.SkipWithError("bad response");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
// Real time, because the server works on another thread and the client thread's CPU time would
// leave that work out.
BENCHMARK(BM_KeepAlive)->Arg(2 << 10)->Arg(64 << 10)->Arg(300 << 10)->UseRealTime();
BENCHMARK(BM_KeepAlive)->Arg(20 << 10)->Threads(8)->UseRealTime();

// A fresh connection for every request.
void BM_ConnectionPerRequest(benchmark::State& state) {
  const std::string request = Request(2 << 10, /*close=*/true);
  for (auto _ : state) {
    auto [r, err] = testsupport::RoundTrip(Shared().Port(), request);
    if (err) return state.SkipWithError(err.Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionPerRequest)->UseRealTime();

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The second field is the resident page count of the whole process, so the client ends are in it
  // too.
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The server's resident memory per open idle connection.
void BM_IdleConnectionMemory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const long before = ResidentBytes();
    std::vector<Client> idle;
    idle.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Both ends of a connection are in this process, so 5000 connections take 10000 descriptors
      // and need an open-file limit above that.
      auto [client, err] = Client::Connect(Shared().Port());
      if (err) return state.SkipWithError(err.Text().c_str());
      idle.push_back(std::move(client));
    }
    // One request proves the server has accepted everything before it.
    auto [client, err] = Client::Connect(Shared().Port());
    // The connection error is tested first, so the client is used only if it connected.
    if (err || client.Send(Request(16)) || client.ReadResponse().error) {
      return state.SkipWithError("server did not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["bytes_per_connection"] =
        static_cast<double>(ResidentBytes() - before) / static_cast<double>(count);
  }
}
// One iteration, since each opens every connection anew and overwrites the counter.
BENCHMARK(BM_IdleConnectionMemory)->Arg(5000)->Iterations(1)->UseRealTime();

void BM_DetectContentType(benchmark::State& state) {
  std::string page = "\n  <!DOCTYPE html><html><head><title>x</title></head><body>";
  page.resize(512, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(http::DetectContentType(page));
}
BENCHMARK(BM_DetectContentType);

}  // namespace

BENCHMARK_MAIN();
