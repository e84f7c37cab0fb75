// Conversions of the Python value classes to the library's user values and back, in an embedded
// interpreter: a 100,000-element `SecretArray` of integers and a 1 MiB `SecretBlob`. Anchors run
// in the same process: making 100,000 Python ints into a list (the least any conversion back must
// do) and a memcpy of 1 MiB; the ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib.hpp"
#include "python/convert.hpp"
#include "secrets/mod.hpp"

namespace {

using python::Object;
// Loop bound and item count for the array benchmarks and their anchor; the size check in
// BM_SecretArrayFromLibrary also relies on it.
constexpr int kElements = 100'000;
constexpr std::size_t kBlobBytes = 1 << 20;

// Has the signature PyImport_AppendInittab expects; main registers it, and Python calls it at the
// first import.
PyObject* init_module() { return py_corvane_client::create_module(); }

// Needs a running interpreter. After the first import Python finds the module in sys.modules, so
// later calls are lookups. The attribute is a new reference of its own and outlives m.
Object module_attr(const char* name) {
  Object m = Object::steal(PyImport_ImportModule("py_corvane_client"));
  return Object::steal(PyObject_GetAttrString(m.get(), name));
}

// A list of 100,000 SecretInteger objects with values spread over 1..2^62.
Object secret_integer_list() {
  Object cls = module_attr("SecretInteger");
  Object list = Object::steal(PyList_New(0));
  for (long long i = 1; i <= kElements; ++i) {
    // The values run from 46,116,860,185 at i = 1 to 4,611,686,018,400,001 at i = 100,000. They
    // fit a long long and lie far above the small ints CPython caches, so each one is a new
    // object.
    Object v = Object::steal(PyLong_FromLongLong(i * 46'116'860'184LL + 1));
    Object o = Object::steal(PyObject_CallFunctionObjArgs(cls.get(), v.get(), nullptr));
    // PyList_Append takes its own reference, so the element stays alive in the list when o goes
    // out of scope.
    PyList_Append(list.get(), o.get());
  }
  return list;
}

// The timed part is the SecretArray constructor plus secret_from_py. The SecretInteger objects are
// made once before the loop, so their cost is not in the result.
void BM_SecretArrayToLibrary(benchmark::State& state) {
  Object list = secret_integer_list();
  Object cls = module_attr("SecretArray");
  for (auto _ : state) {
    Object array = Object::steal(PyObject_CallFunctionObjArgs(cls.get(), list.get(), nullptr));
    auto value = py_corvane_client::secrets::secret_from_py(array.get());
    if (!value) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

// The library value is made once up front, so only the way back is timed, including the read of
// the "value" attribute.
void BM_SecretArrayFromLibrary(benchmark::State& state) {
  Object list = secret_integer_list();
  // The temporary class object lives until the end of the full expression, so the pointer from
  // get() stays valid during the call.
  Object array = Object::steal(PyObject_CallFunctionObjArgs(module_attr("SecretArray").get(), list.get(), nullptr));
  auto value = py_corvane_client::secrets::secret_from_py(array.get());
  for (auto _ : state) {
    auto back = py_corvane_client::secrets::secret_to_py(*value);
    Object elements = Object::steal(PyObject_GetAttrString(back->get(), "value"));
    // The null test comes first, so PyList_Size is not called on a failed attribute read. The
    // length check shows that the whole array came back.
    if (!elements || PyList_Size(elements.get()) != kElements) state.SkipWithError("conversion failed");
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

// Uses the same formula as secret_integer_list, so the ints have the same magnitudes. Freeing the
// list and its ints falls inside the timed loop too.
void BM_AnchorPythonIntList(benchmark::State& state) {
  for (auto _ : state) {
    Object list = Object::steal(PyList_New(0));
    for (long long i = 1; i <= kElements; ++i) {
      Object v = Object::steal(PyLong_FromLongLong(i * 46'116'860'184LL + 1));
      PyList_Append(list.get(), v.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

Object blob_bytearray() {
  std::vector<char> bytes(kBlobBytes);
  // The cast keeps the low byte: i = 0 gives 7, i = 1 gives 38, and i = 9 gives 286, stored as 30.
  // As 31 is odd, every 256 consecutive bytes hold each byte value once.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  // The bytearray gets its own copy, so the vector may be destroyed on return.
  return Object::steal(PyByteArray_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// As with the array, the constructor call is timed together with the conversion, while the source
// bytearray is shared by all iterations.
void BM_SecretBlobToLibrary(benchmark::State& state) {
  Object data = blob_bytearray();
  Object cls = module_attr("SecretBlob");
  for (auto _ : state) {
    Object blob = Object::steal(PyObject_CallFunctionObjArgs(cls.get(), data.get(), nullptr));
    auto value = py_corvane_client::secrets::secret_from_py(blob.get());
    if (!value) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlobBytes));
}

void BM_SecretBlobFromLibrary(benchmark::State& state) {
  Object blob =
      Object::steal(PyObject_CallFunctionObjArgs(module_attr("SecretBlob").get(), blob_bytearray().get(), nullptr));
  auto value = py_corvane_client::secrets::secret_from_py(blob.get());
  for (auto _ : state) {
    auto back = py_corvane_client::secrets::secret_to_py(*value);
    Object bytes = Object::steal(PyObject_GetAttrString(back->get(), "value"));
    // PyByteArray_Size returns a signed Py_ssize_t, so the constant is cast to compare like with
    // like.
    if (!bytes || PyByteArray_Size(bytes.get()) != static_cast<Py_ssize_t>(kBlobBytes)) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlobBytes));
}

void BM_AnchorMemcpy1MiB(benchmark::State& state) {
  // Both vectors are filled here, so their pages are already touched before timing starts.
  std::vector<char> a(kBlobBytes, 1), b(kBlobBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    // Nothing reads b, so the compiler could drop the copy. Exposing the pointer and then
    // clobbering memory forces the bytes to be written in each iteration.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlobBytes));
}

// The unit set here is also the one in which the reporter receives the time, which is why
// RatioReporter converts before it compares.
BENCHMARK(BM_AnchorPythonIntList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecretArrayToLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecretArrayFromLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorMemcpy1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecretBlobToLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecretBlobFromLibrary)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A name that is reported again overwrites its earlier time, so with repetitions the last run
    // counts.
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime() * unit_factor(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  // Factor from a benchmark's unit to milliseconds: 250 microseconds times 1e-3 is 0.25 ms. The
  // default branch covers seconds.
  static double unit_factor(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1e-6;
      case benchmark::kMicrosecond:
        return 1e-3;
      case benchmark::kMillisecond:
        return 1.0;
      default:
        return 1e3;
    }
  }
  std::map<std::string, double> times;  // milliseconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before Py_InitializeEx, because the table of built-in modules has to be extended
  // before the interpreter starts.
  PyImport_AppendInittab("py_corvane_client", init_module);
  // The argument 0 leaves Python's signal handlers uninstalled, so Ctrl-C still ends the process
  // in the usual way.
  Py_InitializeEx(0);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times;
  auto line = [&](const char* what, const char* bench, const char* anchor, double target_ms) {
    // A command-line filter can leave out either benchmark. The line is then skipped, since at()
    // would throw for a missing name.
    if (!t.contains(bench) || !t.contains(anchor)) return;
    std::printf("%-30s %10.3f ms  (target <= %.0f ms)  %6.2fx the anchor %s (%.3f ms)\n", what, t.at(bench), target_ms,
                t.at(bench) / t.at(anchor), anchor, t.at(anchor));
  };
  std::printf("\n");
  // The target is only printed, not enforced. With 12 ms here and an anchor of 3 ms, the line
  // shows 4.00x.
  line("SecretArray 100k to library", "BM_SecretArrayToLibrary", "BM_AnchorPythonIntList", 50);
  line("SecretArray 100k from library", "BM_SecretArrayFromLibrary", "BM_AnchorPythonIntList", 50);
  line("SecretBlob 1 MiB to library", "BM_SecretBlobToLibrary", "BM_AnchorMemcpy1MiB", 1);
  line("SecretBlob 1 MiB from library", "BM_SecretBlobFromLibrary", "BM_AnchorMemcpy1MiB", 1);
  benchmark::Shutdown();
  return 0;
}
