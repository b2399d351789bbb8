#include <string>
#include <vector>

#include "updater/entry.h"
#include "updater/standard_streams.h"

int main(int argc, char** argv) {
  updater::PrepareStandardStreams();
  // Ends the process itself, with the run's exit status.
  updater::Main(std::vector<std::string>(argv, argv + argc));
}
