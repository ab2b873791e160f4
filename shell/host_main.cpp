// The host build of a program: VD_HOST_PROGRAM names which one.
#include "shell/host_start.h"

int main(int argc, char** argv) {
    return host::runProgram(Program::VD_HOST_PROGRAM, VD_PROGRAM_NAMESPACE::programMain, argc, argv);
}
