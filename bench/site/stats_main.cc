// The site benchmark's figures from the harness's raw samples.
//
//   site-stats figures                  "rps p50 p99 errors" lines: the median
//                                       of each figure, the errors added up
//   site-stats wrk [--expect-status]    wrk's "BENCH key=value ..." line:
//                                       "rps p50 p99 errors"
//   site-stats pgbench --warm S --seconds S --failed N
//                                       pgbench's per-transaction log: the
//                                       transactions that ended within the
//                                       window after the warm-up
//   site-stats latency [--p99]          "ms status" lines: "n=N, p50 ..."
//   site-stats loop --over MS           "ms ..." lines of a steady probe
//   site-stats median-row --key K       the line whose K-th field is the median
//   site-stats ratio A B --percent|--times|--fixed
//
// Reads the samples from standard input; prints one line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stats.h"

namespace {

using site_stats::Median;
using site_stats::Percentile;
using site_stats::Ratio;

[[noreturn]] void Usage() {
  std::fprintf(
      stderr,
      "usage: site-stats figures | wrk [--expect-status] | pgbench --warm S --seconds S --failed N |\n"
      "       latency [--p99] | loop --over MS | median-row --key K | ratio A B --percent|--times|--fixed\n");
  std::exit(2);
}

// Takes the whole text or ends the process through Usage, for sample fields as well as for
// options. The empty text needs its own test: strtod consumes nothing there and leaves end on the
// terminating zero, which looks like success.
double Number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') Usage();
  return value;
}

// The value after `name` in the arguments, or `fallback`.
std::string Option(const std::vector<std::string>& args, std::string_view name, std::string fallback = "") {
  // Stops one short of the end, so a name given last, with no value after it, yields the fallback.
  // The first match wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return fallback;
}

bool Flag(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& arg : args) {
    if (arg == name) return true;
  }
  return false;
}

// Reads standard input to its end, so a command can call it only once. Blank lines are dropped,
// hence each row has at least one field.
std::vector<std::vector<std::string>> ReadRows() {
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// Rows too short for the field are skipped, so the result can be shorter than rows and its
// positions need not match theirs.
std::vector<double> Column(const std::vector<std::vector<std::string>>& rows, std::size_t index) {
  std::vector<double> values;
  for (const auto& row : rows) {
    if (index < row.size()) values.push_back(Number(row[index]));
  }
  return values;
}

// Each figure gets its own median, so the printed line may match no single run: "100 1 9 0", "200
// 3 5 2" and "300 2 7 1" give "200 2.00 7.00 3".
int Figures() {
  const auto rows = ReadRows();
  double errors = 0;
  for (const double e : Column(rows, 3)) errors += e;
  std::printf("%.0f %.2f %.2f %.0f\n", Median(Column(rows, 0)).value_or(0),
              Median(Column(rows, 1)).value_or(0), Median(Column(rows, 2)).value_or(0), errors);
  return 0;
}

int Wrk(const std::vector<std::string>& args) {
  std::map<std::string, double> v;
  for (const auto& row : ReadRows()) {
    for (const auto& field : row) {
      const auto eq = field.find('=');
      // Words without "=", such as the leading BENCH, are passed over; a repeated key keeps its
      // last value.
      if (eq != std::string::npos) v[field.substr(0, eq)] = Number(field.substr(eq + 1));
    }
  }
  // Keys that never came read as 0 through operator[]. With --expect-status, answers counted under
  // "status" are left out of the errors.
  const double errors = v["connect"] + v["read"] + v["write"] + v["timeout"] +
                        (Flag(args, "--expect-status") ? 0 : v["status"]);
  const double seconds = v["duration_us"] / 1e6;
  std::printf("%.0f %.2f %.2f %.0f\n", seconds > 0 ? v["requests"] / seconds : 0, v["p50_us"] / 1000,
              v["p99_us"] / 1000, errors);
  return 0;
}

// Works in two passes, because the window hangs on the earliest end time and the lines need not be
// in time order. With --warm 5 and --seconds 10 and a first end at 100.0, it keeps the ends from
// 105.0 up to but not including 115.0.
int Pgbench(const std::vector<std::string>& args) {
  const double warm = Number(Option(args, "--warm", "0"));
  const double seconds = Number(Option(args, "--seconds", "1"));
  const double failed = Number(Option(args, "--failed", "0"));
  // client tx latency_us script epoch_s epoch_us
  std::vector<std::pair<double, double>> ends;
  double first = 0;
  for (const auto& row : ReadRows()) {
    if (row.size() < 6) continue;
    const double end = Number(row[4]) + Number(row[5]) / 1e6;
    // The empty test lets the first transaction replace the initial 0, which no epoch time would
    // be below.
    if (ends.empty() || end < first) first = end;
    ends.emplace_back(end, Number(row[2]));
  }
  std::vector<double> latencies;
  for (const auto& [end, latency] : ends) {
    if (end >= first + warm && end < first + warm + seconds) latencies.push_back(latency);
  }
  // Percentile has no value for an empty window, so this return must precede the dereferences
  // below.
  if (latencies.empty()) {
    std::printf("0 0 0 %.0f\n", failed);
    return 0;
  }
  // The rate divides by the window asked for, not by the span of the samples; latencies go from
  // microseconds to milliseconds.
  std::printf("%.0f %.2f %.2f %.0f\n", static_cast<double>(latencies.size()) / seconds,
              *Percentile(latencies, 0.50) / 1000, *Percentile(latencies, 0.99) / 1000, failed);
  return 0;
}

// For "12.3 200", "15 200" and "5000 000" it prints "n=3, p50 15.0 ms, max 5000.0 ms, status no
// answer:1 200:2". The map keeps statuses in text order, so "000" comes ahead of real ones.
int Latency(const std::vector<std::string>& args) {
  const auto rows = ReadRows();
  if (rows.empty()) {
    std::printf("no probes\n");
    return 0;
  }
  // Each row has a first field, so ms is not empty past the check above and the percentiles can be
  // dereferenced.
  const auto ms = Column(rows, 0);
  std::map<std::string, int> statuses;
  for (const auto& row : rows) statuses[row.size() > 1 ? row[1] : "000"]++;
  std::string out = "n=" + std::to_string(rows.size());
  char figure[64];
  std::snprintf(figure, sizeof figure, ", p50 %.1f ms", *Percentile(ms, 0.50));
  out += figure;
  if (Flag(args, "--p99")) {
    std::snprintf(figure, sizeof figure, ", p99 %.1f ms", *Percentile(ms, 0.99));
    out += figure;
  }
  std::snprintf(figure, sizeof figure, ", max %.1f ms, status", *Percentile(ms, 1));
  out += figure;
  for (const auto& [status, count] : statuses) {
    out += " " + (status == "000" ? std::string("no answer") : status) + ":" + std::to_string(count);
  }
  std::printf("%s\n", out.c_str());
  return 0;
}

int Loop(const std::vector<std::string>& args) {
  const double over = Number(Option(args, "--over", "5"));
  const auto ms = Column(ReadRows(), 0);
  int above = 0;
  // Strictly above: a probe of exactly 5 ms is not counted with --over 5.
  for (const double m : ms) above += m > over ? 1 : 0;
  std::printf("n=%zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %d over %s ms\n", ms.size(),
              Percentile(ms, 0.50).value_or(0), Percentile(ms, 0.99).value_or(0),
              Percentile(ms, 1).value_or(0), above, Option(args, "--over", "5").c_str());
  return 0;
}

int MedianRow(const std::vector<std::string>& args) {
  const auto key = static_cast<std::size_t>(Number(Option(args, "--key", "1")));
  if (key < 1) Usage();
  const auto rows = ReadRows();
  // Percentile and not Median, since the nearest rank is always one of the values and the search
  // below needs an exact match. For 10 and 20 it gives 10, while Median would give 15, found in no
  // row.
  const auto median = Percentile(Column(rows, key - 1), 0.50);
  if (!median) return 0;
  for (const auto& row : rows) {
    // Among tied rows the first in input order is printed, its fields joined by single spaces.
    if (key - 1 < row.size() && Number(row[key - 1]) == *median) {
      std::string line;
      for (const auto& field : row) line += (line.empty() ? "" : " ") + field;
      std::printf("%s\n", line.c_str());
      return 0;
    }
  }
  return 0;
}

// A and B must come first, ahead of the flag. For 50 and 200 the flags print "25%", "0.25x" and
// "0.25"; with no ratio, the first two print "-" and --fixed prints 0.00, so its output stays a
// number.
int RatioOf(const std::vector<std::string>& args) {
  if (args.size() < 3) Usage();
  const auto ratio = Ratio(Number(args[0]), Number(args[1]));
  if (Flag(args, "--percent")) {
    ratio ? std::printf("%.0f%%\n", 100 * *ratio) : std::printf("-\n");
  } else if (Flag(args, "--times")) {
    ratio ? std::printf("%.2fx\n", *ratio) : std::printf("-\n");
  } else if (Flag(args, "--fixed")) {
    std::printf("%.2f\n", ratio.value_or(0));
  } else {
    Usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "figures") return Figures();
  if (command == "wrk") return Wrk(args);
  if (command == "pgbench") return Pgbench(args);
  if (command == "latency") return Latency(args);
  if (command == "loop") return Loop(args);
  if (command == "median-row") return MedianRow(args);
  if (command == "ratio") return RatioOf(args);
  // Reached for an unknown command; Usage does not return, so no exit value is needed here.
  Usage();
}
