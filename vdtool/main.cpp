// vdtool: see vdtool/tool.h.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/host_dos.h"
#include "vdtool/tool.h"

int main(int argc, char** argv) {
    host::openClosedStandardStreams();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* noColor = std::getenv("NO_COLOR");
    vdtool::Console console{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, noColor && *noColor};
    const int code = vdtool::runVdtool(arguments, console);
    std::cout.flush();
    if (std::cout) return code;
    // A full disk or a closed pipe must not pass for a finished listing.
    std::cerr << "vdtool: standard output: cannot write\n";
    return EXIT_HOST_ERROR;
}
