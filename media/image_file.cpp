#include "media/image_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "media/file_io.h"
#include "media/flux/capture.h"
#include "media/flux/flux.h"
#include "media/hfe.h"
#include "media/imd.h"

namespace media {
namespace {

constexpr char HFE_EXTENSION[] = ".hfe";
constexpr size_t HFE_EXTENSION_SIZE = sizeof HFE_EXTENSION - 1;
// No diskette image of either kind comes near this; a larger file is refused
// before it is read.
constexpr size_t MAX_IMAGE_FILE_SIZE = 64u << 20;
static_assert(HFE_MAX_FILE_SIZE <= MAX_IMAGE_FILE_SIZE);

// An HFE file read a track at a time.
class FileSource : public HfeSource {
public:
    explicit FileSource(const InputFile& file) : file_(file) {}
    size_t size() const override { return file_.size(); }
    const uint8_t* read(size_t offset, size_t count) override {
        buffer_.resize(count);
        if (file_.read(offset, count, buffer_.data(), failure_)) return buffer_.data();
        return nullptr;
    }
    // Why a read failed; empty while none has.
    const std::string& failure() const { return failure_; }

private:
    const InputFile& file_;
    std::vector<uint8_t> buffer_;
    std::string failure_;
};

// An HFE file written a track at a time into its replacement.
class FileSink : public HfeSink {
public:
    explicit FileSink(Replacement& file) : file_(file) {}
    bool append(const uint8_t* bytes, size_t count) override { return file_.append(bytes, count, failure_); }
    bool overwrite(size_t offset, const uint8_t* bytes, size_t count) override {
        return file_.overwrite(offset, bytes, count, failure_);
    }
    const std::string& failure() const { return failure_; }

private:
    Replacement& file_;
    std::string failure_;
};

bool saveHfe(const std::string& path, const Diskette& diskette, std::string& reason) {
    Replacement file;
    if (!file.begin(path, reason)) return false;
    FileSink sink(file);
    if (!encodeHfe(diskette, sink, reason)) {
        if (!sink.failure().empty()) reason = sink.failure();
        return false;
    }
    return file.commit(reason);
}

}  // namespace

bool isFluxCaptureFile(const std::string& path) { return flux::isCapture(path); }

bool hasHfeName(const std::string& path) {
    if (path.size() < HFE_EXTENSION_SIZE) return false;
    return std::equal(path.end() - HFE_EXTENSION_SIZE, path.end(), HFE_EXTENSION, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

ImageFormat saveFormatOf(const std::string& path, const Diskette& diskette) {
    if (diskette.loadedFrom != ImageFormat::None) return diskette.loadedFrom;
    return hasHfeName(path) ? ImageFormat::Hfe : ImageFormat::ImageDisk;
}

bool loadImageFile(const std::string& path, Diskette& diskette, ImdExtras& extras, std::string& errorLine,
                   std::vector<std::string>& warnings) {
    extras = ImdExtras{};
    warnings.clear();
    // A capture has its own reader and size limit; a folder is a stream set.
    if (isFluxCaptureFile(path)) return flux::loadCapture(path, diskette, warnings, errorLine);
    InputFile file;
    std::string reason;
    uint8_t signature[HFE_SIGNATURE_SIZE];
    if (!file.open(path, MAX_IMAGE_FILE_SIZE, reason) ||
        !file.read(0, std::min(file.size(), sizeof signature), signature, reason)) {
        errorLine = path + ": " + reason;
        return false;
    }
    // An HFE image is read a track at a time; an ImageDisk image a window at a time.
    if (isHfe(signature, std::min(file.size(), sizeof signature))) {
        FileSource source(file);
        CodecError error;
        if (decodeHfe(source, diskette, error)) return true;
        errorLine = path + ": " +
                    (source.failure().empty() ? "invalid HFE image at byte " + std::to_string(error.offset) +
                                                    ": " + error.what
                                              : source.failure());
        return false;
    }
    CodecError error;
    if (decodeImdFile(file, diskette, extras, error, reason)) return true;
    errorLine = path + ": " +
                (reason.empty() ? "invalid ImageDisk image at byte " + std::to_string(error.offset) + ": " + error.what
                                : reason);
    return false;
}

bool saveImageFile(const std::string& path, const Diskette& diskette, const ImdExtras& extras,
                   std::string_view writer, std::string& errorLine) {
    if (saveFormatOf(path, diskette) == ImageFormat::Flux) {
        errorLine = path + ": cannot save the image: a flux capture is only read";
        return false;
    }
    if (saveFormatOf(path, diskette) != ImageFormat::Hfe) return saveImdFile(path, diskette, extras, writer, errorLine);
    std::string error;
    if (saveHfe(path, diskette, error)) return true;
    errorLine = path + ": cannot save the image: " + error;
    return false;
}

}  // namespace media
