#include "tests/dos/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace runner {
namespace {

// Where the release build put the programs: build/vdread, build/vdwrite,
// build/dosrun and build/dos/*.COM.
const std::string PROGRAM_DIR = VD_PROGRAM_DIR;

std::string hostProgram(host::Program program) {
    return PROGRAM_DIR + "/" + host::programName(program);
}

std::string dosProgram(host::Program program) {
    return PROGRAM_DIR + "/dos/" + (program == host::Program::Writer ? "VDWRITE.COM" : "VDREAD.COM");
}

std::vector<std::string> commandLine(Build build, const Invocation& run) {
    std::vector<std::string> words;
    words.push_back(build == Build::Host ? hostProgram(run.program) : PROGRAM_DIR + "/dosrun");
    words.insert(words.end(), run.hostOptions.begin(), run.hostOptions.end());
    words.push_back("--");
    if (build == Build::Dos) {
        words.push_back(dosProgram(run.program));
    }
    words.insert(words.end(), run.dosWords.begin(), run.dosWords.end());
    return words;
}

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A scratch file of the run's own: standard input, output or errors.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::string& contents) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vd-run-XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            path = pattern;
            if (!contents.empty() && write(fd, contents.data(), contents.size()) < 0) {
                path.clear();
            }
            close(fd);
        }
    }
    ~ScratchFile() {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
};

}  // namespace

const char* buildName(Build build) { return build == Build::Host ? "host" : "dos"; }

Result runProgram(Build build, const Invocation& run) {
    Result result;
    ScratchFile input(run.input), output(""), errors("");
    if (input.path.empty() || output.path.empty() || errors.path.empty()) {
        result.errors = "no scratch files for the run";
        return result;
    }
    std::vector<std::string> words = commandLine(build, run);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.path.c_str(), O_WRONLY | O_TRUNC, 0);
    if (!run.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, run.directory.c_str());
    }
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.errors = words[0] + ": cannot be started";
        return result;
    }
    int status = 0;
    if (run.breakWhen) {
        constexpr auto LOOK_AGAIN = std::chrono::milliseconds(5);
        bool broken = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!broken && run.breakWhen(slurp(output.path))) {
                kill(pid, SIGINT);
                broken = true;
            }
            std::this_thread::sleep_for(LOOK_AGAIN);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = slurp(output.path);
    result.errors = slurp(errors.path);
    return result;
}

}  // namespace runner
