// Reading, writing and validating programs of growing size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "compiler_backend/models/mir/program.hpp"
#include "compiler_backend/validators/mir.hpp"

namespace {

using namespace compiler_backend::models::mir;
using basic_types::QuonType;

// n operations: inputs, then additions, comparisons and array builds over them.
ProgramMIR make_program(std::int64_t n) {
  ProgramMIR p;
  auto src = [](std::int64_t line) { return SourceRef{"main.py", static_cast<std::uint32_t>(line), 0, 1}; };
  // Operands name only smaller ids, so id order is a valid evaluation order. Id 5, for example,
  // has remainder 2 and builds its array from operation 4 taken twice.
  for (std::int64_t id = 0; id < n; ++id) {
    Operation op;
    if (id < 2) {
      op = InputReference{id, fmt::format("x{}", id), QuonType::secret_integer(), src(id)};
    } else if (id % 3 == 0) {
      op = LessThan{id, id - 1, id - 2, QuonType::secret_boolean(), src(id)};
    } else if (id % 3 == 1) {
      op = Addition{id, id - 2, id - 3 > 0 && (id - 3) % 3 != 0 ? id - 3 : 0, QuonType::secret_integer(), src(id)};
    } else {
      op = New{id, QuonType::new_array(QuonType::secret_integer(), 2), {id - 1, id - 1}, src(id)};
    }
    p.instructions.emplace(id, std::move(op));
  }
  // The last operation becomes the single output and lends it its type, so n must be at least 1.
  p.outputs.push_back({"out", n - 1, "Party1", p.instructions.at(n - 1).ty(), src(n)});
  // The source text stays at 1000 bytes whatever n is, so its share of the encoded size shrinks as
  // the program grows.
  p.source_files["main.py"] = std::string(1000, 'x');
  return p;
}

void BM_Decode(benchmark::State& state) {
  // Encoded once before the loop, so the time covers decoding alone.
  const auto bytes = *make_program(state.range(0)).encode();
  for (auto _ : state) benchmark::DoNotOptimize(ProgramMIR::try_decode(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Encode(benchmark::State& state) {
  const ProgramMIR p = make_program(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = p.encode();
    // Kept from the last pass, because the byte rate needs the encoded size after the loop.
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Validate(benchmark::State& state) {
  const ProgramMIR p = make_program(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compiler_backend::validators::mir::validate_program(p));
  // An item is one operation, so the rates at 1000 and 100000 compare directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Decode)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Encode)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Validate)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
