// vdtool: see vdtool/tool.h.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "vdtool/tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* noColor = std::getenv("NO_COLOR");
    vdtool::Console console{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, noColor && *noColor};
    const int code = vdtool::runVdtool(arguments, console);
    std::cout.flush();
    return std::cout ? code : vdtool::EXIT_USAGE_OR_HOST;
}
