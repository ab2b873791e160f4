#include "media/flux/flux.h"

#include <algorithm>
#include <filesystem>

#include "media/flux/kryoflux.h"
#include "media/flux/mfi.h"
#include "media/flux/scp.h"

namespace media::flux {

namespace {
constexpr size_t SIGNATURE_PROBE = 16;
}

#if VD_FLUX_V3
bool processorRunsV3() {
    static const bool runs = (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v3"));
    return runs;
}
#endif

std::string describe(const FluxError& error) {
    if (!error.format) return error.file + ": " + error.what;
    return error.file + ": invalid " + error.format + " at byte " + std::to_string(error.offset) + ": " + error.what;
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path, FluxError& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = {path, 0, "cannot be opened"};
        return nullptr;
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        std::fclose(file);
        error = {path, 0, "cannot be opened"};
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(path, file, size));
}

FileSource::~FileSource() { std::fclose(file_); }

const uint8_t* FileSource::read(uint64_t offset, size_t count) {
    if (offset > size_ || count > size_ - offset) return nullptr;
    buffer_.resize(std::max<size_t>(count, 1));
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return nullptr;
    return std::fread(buffer_.data(), 1, count, file_) == count ? buffer_.data() : nullptr;
}

bool isCapture(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::string name;
        unsigned cylinder = 0, head = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec))
            if (kryoflux::parseStreamName(entry.path().filename().string(), name, cylinder, head)) return true;
        return false;
    }
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    FluxError ignored;
    const auto source = FileSource::open(path, ignored);
    if (!source) return false;
    const size_t probe = static_cast<size_t>(std::min<uint64_t>(SIGNATURE_PROBE, source->size()));
    const uint8_t* head = source->read(0, probe);
    return head && (scp::isScp(head, probe) || mfi::isMfi(head, probe) || kryoflux::isStream(head, probe));
}

std::unique_ptr<FluxReader> openCapture(const std::string& path, FluxError& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return kryoflux::open(path, error);
    auto source = FileSource::open(path, error);
    if (!source) return nullptr;
    if (source->size() > MAX_CAPTURE_SIZE) {
        error = {path, 0, "larger than the 256 MiB a capture may be"};
        return nullptr;
    }
    const size_t probe = static_cast<size_t>(std::min<uint64_t>(SIGNATURE_PROBE, source->size()));
    const uint8_t* head = source->read(0, probe);
    if (head && scp::isScp(head, probe)) return scp::open(std::move(source), error);
    if (head && mfi::isMfi(head, probe)) return mfi::open(std::move(source), error);
    if (head && kryoflux::isStream(head, probe)) return kryoflux::open(path, error);
    error = {path, 0, "not a flux capture (SCP, MFI or a stream file)"};
    return nullptr;
}

}  // namespace media::flux
