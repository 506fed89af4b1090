/*
 * Encodes one workspace image in memory. When the file's size and modification time still match
 * the stamp of a held prepared source, it encodes from that source. Otherwise it reads the file
 * and either encodes the bytes directly or prepares a source first and hands it back for keeping.
 * The stamp taken at the start is returned so the caller can store it with any new source.
 */
#include "app/core/WorkspaceEncoder.h"

#include "common/AtomicFile.h"
#include "engine/FileErrors.h"
#include "engine/ImageCompressor.h"
#include "engine/SourceLimits.h"

#include <system_error>

namespace tessvane {

// Any filesystem error, or a path that is not a regular file such as a folder, gives the default
// stamp with size -1. isValid rejects that stamp, so it never allows reuse.
SourceStamp SourceStamp::of(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return {};
    SourceStamp stamp;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return {};
    stamp.sizeBytes = static_cast<std::int64_t>(size);
    stamp.modified = modified;
    return stamp;
}

namespace WorkspaceEncoder {

EncodeResult encode(const EncodeRequest& request, const CallOptions& options) {
    EncodeResult result;
    result.stamp = SourceStamp::of(request.source);
    // A valid held stamp equal to the current one skips both the read and the decode. A changed
    // size or time falls through to the file.
    if (request.prepared && request.preparedStamp.isValid() && request.preparedStamp == result.stamp) {
        result.bytes = ImageCompressor::encode(*request.prepared, request.format, request.quality, options);
        return result;
    }
    std::error_code error;
    const std::optional<std::string> bytes = readWholeFile(request.source, kMaxSourceBytes, error);
    if (!bytes) throw FileAccessError(readErrorText(error, request.source.string()));
    // Stops between the read and the decode if the call was cancelled meanwhile.
    options.throwIfStopped();
    if (!request.keepPrepared) {
        result.bytes = ImageCompressor::encode(*bytes, request.format, request.quality, options);
        return result;
    }
    // The decode is the larger share of a first encode.
    auto prepared = std::make_shared<const PreparedSource>(ImageCompressor::prepare(*bytes, options.step(0, 0.5)));
    result.bytes = ImageCompressor::encode(*prepared, request.format, request.quality, options.step(0.5, 1));
    result.prepared = std::move(prepared);
    return result;
}

std::optional<std::string> readSource(const std::filesystem::path& path) {
    std::error_code error;
    // The read error is dropped: callers only see an empty optional.
    return readWholeFile(path, kMaxSourceBytes, error);
}

}  // namespace WorkspaceEncoder
}  // namespace tessvane
