#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "updater/entry.h"
#include "updater/standard_streams.h"

int main(int argc, char** argv) {
  updater::PrepareStandardStreams();
  updater::InitProcess();
  std::vector<std::string> arguments(argv, argv + argc);
  int status = updater::Main(arguments);
  // The download task may still be running beside us; end the process now
  // rather than run static destructors under its feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
