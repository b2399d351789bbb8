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
  // rather than run static destructors under its feet. Nothing is left to
  // flush: the program's lines go straight to their descriptors, and a flush
  // here could wait for a stream that the task holds, blocked in a write.
  std::_Exit(status);
}
