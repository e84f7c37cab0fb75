// The console output of Google Benchmark as usual, plus the figures of every run kept by the
// benchmark's name, for the table of ours, anchor and ratio a benchmark prints after its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_common {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) runs_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.counters};
    ConsoleReporter::ReportRuns(runs);
  }

  // Real time per iteration of the run of that name, in the run's time unit; 0 when it did not run.
  double time(const std::string& name) const {
    const auto it = runs_.find(name);
    return it == runs_.end() ? 0.0 : it->second.time;
  }
  // A counter of the run of that name; 0 when the run or the counter is missing.
  double counter(const std::string& name, const std::string& key) const {
    const auto it = runs_.find(name);
    if (it == runs_.end()) return 0.0;
    const auto c = it->second.counters.find(key);
    return c == it->second.counters.end() ? 0.0 : static_cast<double>(c->second);
  }
  // Every recorded run's name and time, in name order.
  std::map<std::string, double> times() const {
    std::map<std::string, double> out;
    for (const auto& [name, run] : runs_) out.emplace(name, run.time);
    return out;
  }

 private:
  struct Recorded {
    double time = 0;
    benchmark::UserCounters counters;
  };
  std::map<std::string, Recorded> runs_;
};

// A benchmark program's main: runs the benchmarks named on the command line, then `print_table`
// with the reporter that saw them.
template <typename PrintTable>
int run_benchmarks(int argc, char** argv, PrintTable print_table) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(static_cast<const RecordingReporter&>(reporter));
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_common
