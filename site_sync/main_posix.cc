/*
 * Copies argv into strings and returns what site_sync::Main returns.
 */
#include <string>
#include <vector>

#include "site_sync/main.h"

int main(int argc, char** argv) { return site_sync::Main(std::vector<std::string>(argv, argv + argc)); }
