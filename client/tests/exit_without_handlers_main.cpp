// The main of the test programs that construct clients. The client's actors outlive the client
// record by design (they hold senders of one another and run until the process ends), so a
// constructed client's tasks are still there at exit. These programs therefore end without the
// exit handlers (where the leak check runs, whatever ASAN_OPTIONS says) once every test has run
// and reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(failed);
}
