#pragma once

#include "engine/CallOptions.h"
#include "engine/ImageFormat.h"
#include "engine/PreparedSource.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessvane {

// What the file looked like when it was prepared: a prepared source is used
// again only while the file still has the same size and modification time.
struct SourceStamp {
    std::int64_t sizeBytes = -1;
    std::filesystem::file_time_type modified{};

    static SourceStamp of(const std::filesystem::path& path);
    bool isValid() const { return sizeBytes >= 0; }
    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// One in-memory encode of a workspace image.
struct EncodeRequest {
    std::filesystem::path source;
    ImageFormat format = ImageFormat::jpeg;
    double quality = 75;
    // A prepared source from an earlier encode of the same file, if one is held.
    std::shared_ptr<const PreparedSource> prepared;
    SourceStamp preparedStamp;
    // Whether the caller has room to keep the source it prepares.
    bool keepPrepared = false;
};

struct EncodeResult {
    std::string bytes;
    // Set when this encode prepared the source afresh and was asked to keep it.
    std::shared_ptr<const PreparedSource> prepared;
    SourceStamp stamp;
};

// Runs on a worker thread. Throws what the engine throws (LocalizedError
// with the user's text, CancellationError once stopped).
using EncodeFunction = std::function<EncodeResult(const EncodeRequest&, const CallOptions&)>;

namespace WorkspaceEncoder {

// The engine's encode of one file in memory: from the held prepared source
// when the file has not changed since, else from the file's bytes. Names no
// file and writes nothing.
EncodeResult encode(const EncodeRequest& request, const CallOptions& options);

// The whole source file, for images passed through unchanged; nothing when
// it cannot be read.
std::optional<std::string> readSource(const std::filesystem::path& path);

}  // namespace WorkspaceEncoder
}  // namespace tessvane
