#include <string>
#include <vector>

#include "base/utf.h"
#include "site_sync/main.h"

// A console program: its arguments arrive as UTF-16 and are passed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(base::Narrow(argv[i]));
  return site_sync::Main(arguments);
}
