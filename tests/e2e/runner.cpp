#include "tests/e2e/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#ifndef VD_E2E_BIN_DIR
#define VD_E2E_BIN_DIR ""
#endif

namespace e2e {
namespace {

// A run of a whole 80-track diskette takes well under a second; this only
// keeps a hung program from holding the suite.
constexpr int RUN_TIMEOUT_SECONDS = 120;
// The smallest pipe the kernel gives: a few sides of progress lines fill it.
constexpr int SMALL_PIPE_BYTES = 4096;
// Time for a program to reach its blocked write once we stop reading.
constexpr auto STALL_SETTLE = std::chrono::milliseconds(300);
constexpr int EXIT_EXEC_FAILED = 127;
// How long the console waits between reads; shorter while a break is due.
constexpr int POLL_MILLISECONDS = 100;
constexpr int BREAK_POLL_MILLISECONDS = 5;

std::string binDir() {
    const char* dir = std::getenv("VD_E2E_BIN_DIR");
    return dir && *dir ? dir : VD_E2E_BIN_DIR;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string word; std::getline(stream, word, ' ');)
        if (!word.empty()) out.push_back(word);
    return out;
}

std::vector<std::string> argumentsOf(const Invocation& invocation, Build build) {
    const bool reader = invocation.program == Program::Reader;
    std::vector<std::string> args;
    if (build == Build::Dos || build == Build::Qemu) {
        args.push_back(binDir() + (build == Build::Qemu ? "/qemurun" : "/dosrun"));
        args.insert(args.end(), invocation.hostOptions.begin(), invocation.hostOptions.end());
        args.push_back(!invocation.dosProgram.empty() ? invocation.dosProgram
                       : binDir() + (reader ? "/dos/VDREAD.COM" : "/dos/VDWRITE.COM"));
    } else {
        args.push_back(hostBinary(invocation.program));
        args.insert(args.end(), invocation.hostOptions.begin(), invocation.hostOptions.end());
    }
    const std::vector<std::string> tail =
        invocation.tailWords.empty() ? words(invocation.tail) : invocation.tailWords;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

[[noreturn]] void becomeChild(const Invocation& invocation, Build build, int in, int out, int err) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    int unread[2];
    if (invocation.consoleUnread && pipe(unread) == 0) {
        close(unread[0]);
        dup2(unread[1], STDOUT_FILENO);
        close(unread[1]);
    }
    for (int fd : invocation.closedStreams) close(fd);
    if (!invocation.folder.empty() && chdir(invocation.folder.c_str()) != 0) _exit(EXIT_EXEC_FAILED);
    // The programs themselves ignore SIGXFSZ, so that writes past the limit
    // come up short instead of killing them.
    if (invocation.fileSizeLimit) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(invocation.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (invocation.addressSpaceLimit) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = invocation.addressSpaceLimit;
        setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<std::string> args = argumentsOf(invocation, build);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(EXIT_EXEC_FAILED);
}

}  // namespace

Invocation invocationOf(Program program, std::vector<std::string> hostOptions, std::string tail,
                        std::string input) {
    Invocation invocation;
    invocation.program = program;
    invocation.hostOptions = std::move(hostOptions);
    invocation.tail = std::move(tail);
    invocation.input = std::move(input);
    return invocation;
}

std::string hostBinary(Program program) { return binDir() + (program == Program::Reader ? "/vdread" : "/vdwrite"); }

Build chosenBuild() {
    const char* build = std::getenv("VD_E2E_BUILD");
    return build && std::strcmp(build, "dos") == 0 ? Build::Dos : Build::Host;
}

std::string buildName() { return buildName(chosenBuild()); }

const char* buildName(Build build) {
    switch (build) {
        case Build::Dos: return "dos";
        case Build::Qemu: return "qemu";
        default: return "host";
    }
}

std::string commandLine(const Invocation& invocation, Build build) {
    std::string line;
    for (const std::string& arg : argumentsOf(invocation, build)) line += (line.empty() ? "" : " ") + arg;
    return line;
}

Outcome run(const Invocation& invocation, Build build) {
    Outcome outcome;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return outcome;
    if (invocation.killAfterConsoleBytes) fcntl(out[1], F_SETPIPE_SZ, SMALL_PIPE_BYTES);
    const pid_t child = fork();
    if (child == 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        becomeChild(invocation, build, in[0], out[1], err[1]);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is small: it fits the pipe, and its end follows at once.
    if (!invocation.input.empty() &&
        write(in[1], invocation.input.data(), invocation.input.size()) < 0) {
        outcome.errors = "could not pipe the input";
    }
    bool inOpen = true;
    if (!invocation.inputHeldOpen) {
        close(in[1]);
        inOpen = false;
    }

    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::seconds(invocation.timeoutSeconds ? invocation.timeoutSeconds : RUN_TIMEOUT_SECONDS);
    bool outOpen = true, errOpen = true, killed = false, broken = false;
    const int pollMilliseconds = invocation.breakWhen ? BREAK_POLL_MILLISECONDS : POLL_MILLISECONDS;
    while (outOpen || errOpen) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            outcome.timedOut = true;
            break;
        }
        const bool stalling = invocation.killAfterConsoleBytes &&
                              outcome.console.size() >= invocation.killAfterConsoleBytes;
        if (stalling && !killed) {
            std::this_thread::sleep_for(STALL_SETTLE);
            kill(child, SIGKILL);
            killed = true;
        }
        struct pollfd fds[2] = {{outOpen && !stalling ? out[0] : -1, POLLIN, 0},
                                {errOpen ? err[0] : -1, POLLIN, 0}};
        if (stalling && !errOpen) break;
        if (poll(fds, 2, pollMilliseconds) < 0) continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            (i == 0 ? outcome.console : outcome.errors).append(buffer, static_cast<size_t>(got));
        }
        if (invocation.breakWhen && !broken && invocation.breakWhen(outcome.console)) {
            kill(child, invocation.breakSignal);
            broken = true;
            if (inOpen) close(in[1]);
            inOpen = false;
        }
    }
    if (inOpen) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

}  // namespace e2e
