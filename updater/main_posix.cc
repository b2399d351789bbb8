#include <string>
#include <vector>

#include "updater/entry.h"

int main(int argc, char** argv) {
  updater::InitProcess();
  std::vector<std::string> arguments(argv, argv + argc);
  return updater::Main(arguments);
}
