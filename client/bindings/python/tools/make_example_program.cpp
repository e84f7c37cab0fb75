// Writes the example's compiled program: `sum = a + b` over two secret integers of "Party1", whose
// output goes to "Party1". Used to make examples/addition.mir.bin and to check it is current.
//   make_example_program OUT_FILE
#include <cstdio>
#include <fstream>
#include <iostream>

#include "program_fixtures.hpp"

int main(int argc, char** argv) {
  using namespace compiler_backend::testing;
  if (argc != 2) {
    std::cerr << "usage: make_example_program OUT_FILE\n";
    return 2;
  }
  const T si = T::secret_integer();
  const ProgramMIR program = ProgramBuilder{}
                                 .in("a", "Party1", si, 1)
                                 .in("b", "Party1", si, 2)
                                 .ops({input_ref(1, si, "a"), input_ref(2, si, "b"), two<Addition>(3, 1, 2, si)})
                                 .out("sum", 3, si)
                                 .build();
  auto bytes = program.encode();
  if (!bytes) {
    std::cerr << "encoding failed\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return out ? 0 : 1;
}
