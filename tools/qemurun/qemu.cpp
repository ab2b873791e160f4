/*
 * Runs QEMU as a child process and talks to the shim inside it over two Unix sockets, one for each
 * direction. start listens on both sockets, forks, accepts QEMU's connections and waits for the
 * shim's ready byte. After that the caller alternates: nextCall takes an interrupt with its
 * registers, read and write reach guest memory while the shim waits, and resume lets the program
 * continue, or quit ends it. pid_ is positive only while there is a child still to be waited for,
 * and the methods rely on that to neither wait for nor kill a process twice.
 */
#include "tools/qemurun/qemu.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qemurun {
namespace {

// The status shells use for a command that cannot be run; accept recognises it as QEMU not being
// there.
constexpr int EXIT_EXEC_FAILED = 127;
// QEMU connects to both channels while it starts, in well under a second.
constexpr int CONNECT_TIMEOUT_MILLISECONDS = 30000;
// Also how often accept looks whether QEMU has died: 30000 / 50 gives at most 600 rounds.
constexpr int CONNECT_POLL_MILLISECONDS = 50;
constexpr size_t RECEIVE_CHUNK = 65536;
constexpr size_t ADDRESS_BYTES = 4;
constexpr size_t COUNT_BYTES = 2;
constexpr unsigned BYTE_BITS = 8;

// QEMU's option syntax doubles a comma inside a value.
std::string escaped(const std::string& value) {
    std::string text;
    for (char c : value) {
        text += c;
        if (c == ',') text += ',';
    }
    return text;
}

// For example 0xE9 becomes "0xe9".
std::string hex(unsigned value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The sockets are named without a server option, so QEMU connects to them as a client and both
// must be listening before it starts. With -no-reboot a guest that resets ends QEMU, which shows
// here as a closed channel, instead of booting the program again.
std::vector<std::string> argumentsOf(const Configuration& c) {
    std::vector<std::string> args = {
        c.program, "-accel", "tcg", "-nographic", "-vga", "none", "-no-reboot", "-monitor", "none",
        "-nic", "none", "-parallel", "none", "-m", "16", "-boot", "order=c",
        "-drive", "file=" + escaped(c.bootImage) + ",format=raw,if=ide,index=0",
        "-chardev", "socket,id=debug,path=" + escaped(c.debugSocket),
        "-device", "isa-debugcon,iobase=" + hex(QEMURUN_DEBUG_PORT) + ",chardev=debug",
        "-chardev", "socket,id=serial,path=" + escaped(c.serialSocket),
        "-serial", "chardev:serial",
        "-device", "isa-debug-exit,iobase=" + hex(QEMURUN_EXIT_PORT) +
                       ",iosize=" + std::to_string(QEMURUN_EXIT_PORT_SIZE),
    };
    // Both units are passed even without an image, so that the guest has the drive and finds it
    // empty.
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        const DriveSetting& drive = c.drives[unit];
        std::string value = "if=floppy,index=" + std::to_string(unit);
        if (!drive.image.empty()) value += ",format=raw,file=" + escaped(drive.image);
        if (drive.readOnly) value += ",readonly=on";
        args.insert(args.end(), {"-drive", value});
    }
    if (!c.traceLog.empty()) {
        // The controller's ports, and every port write for the DMA channel.
        for (const char* event : {"fdc_ioport_read", "fdc_ioport_write", "memory_region_ops_write"}) {
            args.insert(args.end(), {"-trace", event});
        }
        args.insert(args.end(), {"-D", c.traceLog});
    }
    return args;
}

// Returns -1 with the reason on failure. The path must leave room for its terminating zero in
// sun_path, hence >= in the check. SOCK_CLOEXEC keeps the listener out of QEMU.
int listenOn(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = path + ": the path is too long for a socket";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0) {
        // Read before close, which could change errno.
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Runs in the forked child and never returns. Failures leave through _exit, so that the child
// neither runs the parent's destructors nor flushes its copy of the parent's buffered output.
[[noreturn]] void becomeQemu(const Configuration& configuration) {
    // Its own process group, so that a break typed at the terminal reaches
    // qemurun alone; and it goes when qemurun goes.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // QEMU gets an empty input, so it cannot take keys meant for the program from the terminal.
    int none = open("/dev/null", O_RDONLY);
    int messages = open(configuration.messages.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (none < 0 || messages < 0) _exit(EXIT_EXEC_FAILED);
    dup2(none, STDIN_FILENO);
    dup2(messages, STDOUT_FILENO);
    dup2(messages, STDERR_FILENO);
    std::vector<std::string> args = argumentsOf(configuration);
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until execvp.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(EXIT_EXEC_FAILED);
}

// Setting -1 makes a second call harmless, as when stop runs after quit.
void closeChannel(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

Qemu::~Qemu() { stop(); }

// Works from any state, half started or already ended. waitpid after the kill reaps the child, so
// no zombie stays behind.
void Qemu::stop() {
    closeChannel(debug_);
    closeChannel(serial_);
    closeChannel(debugListener_);
    closeChannel(serialListener_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

bool Qemu::start(const Configuration& configuration, std::string& error) {
    configuration_ = configuration;
    debugListener_ = listenOn(configuration.debugSocket, error);
    // Not tried when the first socket failed, so that error keeps the first reason.
    serialListener_ = debugListener_ < 0 ? -1 : listenOn(configuration.serialSocket, error);
    if (serialListener_ < 0) return false;
    pid_ = fork();
    if (pid_ < 0) {
        error = std::string("cannot start QEMU: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) becomeQemu(configuration);
    // QEMU may connect in either order; a connection that comes early waits in its listener's
    // queue.
    if (!accept(debugListener_, debug_, error) || !accept(serialListener_, serial_, error)) {
        stop();
        return false;
    }
    try {
        uint8_t ready = 0;
        // Blocks without a limit of its own. If the guest fails to boot and QEMU exits, the closed
        // channel makes receive throw, and the handler below turns that into a false return.
        receive(&ready, 1);
        if (ready != QEMURUN_MESSAGE_READY) throw std::runtime_error("the shim did not start");
    } catch (const std::exception& e) {
        error = e.what();
        stop();
        return false;
    }
    return true;
}

// Waits in short steps, so that a QEMU that exits at once, say over a bad option, is reported
// right away and not after the full timeout.
bool Qemu::accept(int listener, int& channel, std::string& error) {
    for (int waited = 0; waited < CONNECT_TIMEOUT_MILLISECONDS; waited += CONNECT_POLL_MILLISECONDS) {
        pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, CONNECT_POLL_MILLISECONDS) > 0) {
            channel = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (channel >= 0) return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so stop must not signal this number any more.
            pid_ = -1;
            bool notFound = WIFEXITED(status) && WEXITSTATUS(status) == EXIT_EXEC_FAILED;
            error = notFound ? configuration_.program + " cannot be run (is QEMU installed?)"
                             : "QEMU ended before it connected: " + messages();
            return false;
        }
    }
    error = "QEMU did not connect within " + std::to_string(CONNECT_TIMEOUT_MILLISECONDS / 1000) + " s";
    return false;
}

// A file that cannot be opened gives an empty string.
std::string Qemu::messages() const {
    std::ifstream file(configuration_.messages);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Called when a channel fails. It waits for the child first, so that the exit status is known and
// the messages are complete, then throws.
void Qemu::ended(const char* while_) {
    std::string reason = std::string("QEMU ended while ") + while_;
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (WIFEXITED(status)) reason += " (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
        if (WIFSIGNALED(status)) reason += " (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    std::string said = messages();
    if (!said.empty()) reason += ": " + said;
    throw std::runtime_error(reason);
}

// Takes exactly count bytes, going to the socket only when pending_ is used up. A call of 2 + 24
// bytes that arrives in one piece costs one recv: nextCall takes the header, and the frame then
// comes from pending_.
void Qemu::receive(uint8_t* bytes, size_t count) {
    while (count > 0) {
        if (pendingStart_ == pending_.size()) {
            pending_.resize(RECEIVE_CHUNK);
            ssize_t got = recv(debug_, pending_.data(), pending_.size(), 0);
            if (got < 0 && errno == EINTR) {
                // pending_ was just enlarged for recv; left so, its filler would pass for received
                // bytes.
                pending_.clear();
                pendingStart_ = 0;
                continue;
            }
            if (got <= 0) ended("the program ran");
            pending_.resize(static_cast<size_t>(got));
            pendingStart_ = 0;
        }
        size_t take = std::min(count, pending_.size() - pendingStart_);
        std::memcpy(bytes, pending_.data() + pendingStart_, take);
        pendingStart_ += take;
        bytes += take;
        count -= take;
    }
}

void Qemu::send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed channel into an error return, where SIGPIPE would end
        // qemurun before it could clean up.
        ssize_t put = ::send(serial_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ended("orders were sent");
        done += static_cast<size_t>(put);
    }
}

// Seven bytes, low byte first: a read of 0x80 bytes at 0x12345 goes out as 52 45 23 01 00 80 00.
void Qemu::order(uint8_t kind, uint32_t linear, size_t count) {
    std::vector<uint8_t> bytes = {kind};
    for (size_t i = 0; i < ADDRESS_BYTES; ++i) bytes.push_back(static_cast<uint8_t>(linear >> (BYTE_BITS * i)));
    for (size_t i = 0; i < COUNT_BYTES; ++i) bytes.push_back(static_cast<uint8_t>(count >> (BYTE_BITS * i)));
    send(bytes);
}

void Qemu::nextCall(uint8_t& number, Frame& frame) {
    uint8_t header[2];
    receive(header, sizeof header);
    if (header[0] != QEMURUN_MESSAGE_CALL) {
        // Once the stream is out of step there is no way to find the next message, so the run
        // ends.
        throw std::runtime_error("the shim sent something other than a call: " + hex(header[0]));
    }
    number = header[1];
    receive(frame.data(), Frame::size());
}

// Splits at the largest count an order can carry: 65536 bytes become orders of 65520 and 16. Each
// answer is taken before the next order, and a count of 0 sends nothing.
std::vector<uint8_t> Qemu::read(uint32_t linear, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t done = 0; done < count;) {
        size_t piece = std::min<size_t>(count - done, QEMURUN_ORDER_MAX_COUNT);
        order(QEMURUN_ORDER_READ, static_cast<uint32_t>(linear + done), piece);
        receive(bytes.data() + done, piece);
        done += piece;
    }
    return bytes;
}

// No answer comes back. The channel keeps its order, so the shim has stored the bytes before it
// sees a later return order.
void Qemu::write(uint32_t linear, const uint8_t* bytes, size_t count) {
    for (size_t done = 0; done < count;) {
        size_t piece = std::min<size_t>(count - done, QEMURUN_ORDER_MAX_COUNT);
        order(QEMURUN_ORDER_WRITE, static_cast<uint32_t>(linear + done), piece);
        send(std::vector<uint8_t>(bytes + done, bytes + done + piece));
        done += piece;
    }
}

void Qemu::resume(const Frame& frame, bool throughBreakHandler) {
    std::vector<uint8_t> bytes = {QEMURUN_ORDER_RETURN};
    bytes.insert(bytes.end(), frame.data(), frame.data() + Frame::size());
    bytes.push_back(throughBreakHandler ? QEMURUN_RETURN_THROUGH_BREAK : QEMURUN_RETURN_PLAIN);
    send(bytes);
}

// Does nothing when the child is already gone. It waits rather than kills, so that QEMU ends by
// itself and finishes its log.
void Qemu::quit(uint8_t code) {
    if (pid_ <= 0) return;
    send({QEMURUN_ORDER_QUIT, code});
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    closeChannel(debug_);
    closeChannel(serial_);
}

}  // namespace qemurun
