// vdmeasure: runs one command several times and reports the median
// whole-process wall time and the largest peak resident memory of the child
// (getrusage through wait4), so that the benchmark needs no other timer.
//
//   vdmeasure RUNS [--remove=FILE]... -- COMMAND [ARG]...
//
// --remove deletes FILE before every run (a job that must start from a new
// image). Prints "median_ms=... peak_kib=..." on one line; exit 1 when any
// run failed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_EXEC_FAILED = 127;

struct Sample {
    double milliseconds = 0;
    long peakKib = 0;
    bool ok = false;
};

Sample runOnce(char** command) {
    Sample sample;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // The job's console is not part of the measure.
        const int nowhere = open("/dev/null", O_RDWR);
        dup2(nowhere, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
        execv(command[0], command);
        std::perror(command[0]);
        _exit(EXIT_EXEC_FAILED);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) return sample;
    const auto end = std::chrono::steady_clock::now();
    sample.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
    sample.peakKib = usage.ru_maxrss;  // kilobytes on Linux
    sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return sample;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: vdmeasure RUNS [--remove=FILE]... -- COMMAND [ARG]...\n", stderr);
        return EXIT_USAGE;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<std::string> removals;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strncmp(argv[i], "--remove=", 9) != 0) {
            std::fprintf(stderr, "vdmeasure: %s: unknown option\n", argv[i]);
            return EXIT_USAGE;
        }
        removals.emplace_back(argv[i] + 9);
    }
    if (runs < 1 || i + 1 >= argc) {
        std::fputs("vdmeasure: need a run count of at least 1 and a command after --\n", stderr);
        return EXIT_USAGE;
    }
    std::vector<double> times;
    long peak = 0;
    bool allOk = true;
    for (int run = 0; run < runs; ++run) {
        for (const std::string& file : removals) unlink(file.c_str());
        const Sample sample = runOnce(argv + i + 1);
        allOk = allOk && sample.ok;
        times.push_back(sample.milliseconds);
        peak = std::max(peak, sample.peakKib);
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 ? times[times.size() / 2]
                                            : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("median_ms=%.1f peak_kib=%ld runs=%d\n", median, peak, runs);
    return allOk ? EXIT_SUCCESS : 1;
}
