/*
 * Implements the compress-files action in three steps. parameters turns a bus option map into
 * checked Parameters. plan resolves the settings against the export profiles, creates the output
 * folder and reserves every output name before any compression starts. perform then compresses
 * each input in order through the engine, reading an input from its own regular file when it has
 * one and otherwise from a temporary copy of its bytes. The Plan's shared allocator keeps the
 * names reserved for as long as the plan lives, so perform must get the same files, in the same
 * order, that plan saw.
 */
#include "app/core/CompressImagesIntent.h"

#include "app/core/AutomationErrors.h"
#include "app/core/QtBridge.h"
#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/Uuid.h"
#include "engine/FileErrors.h"
#include "engine/ImageCompressor.h"
#include "storage/ExportFilenameAllocator.h"
#include "storage/ExportProfile.h"
#include "storage/ExportProfileResolver.h"

#include <QMetaType>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace tessvane::CompressImagesIntent {

namespace {

constexpr const char* kFormat = "format";
constexpr const char* kQuality = "quality";
constexpr const char* kProfileName = "profileName";
constexpr const char* kOutputFolder = "outputFolder";
constexpr const char* kIncludeBytes = "includeBytes";

// Outputs read back for the answer; one D-Bus message could not carry more.
constexpr std::uint64_t kLargestOutputBytes = std::uint64_t{1} << 30;

// Only a value whose type is exactly QString passes; nothing is converted, so a number given for
// profileName throws invalidOptionType.
QString requireText(const QString& key, const QVariant& value) {
    if (value.metaType().id() != QMetaType::QString) throw AutomationRequestError::invalidOptionType(toStdString(key));
    return value.toString();
}

// Builds the list of accepted names for the error text, in kAllFormatChoices order, e.g.
// "profileOrDefault, png, jpeg, …".
std::string formatChoices() {
    std::string text;
    for (const ImageFormatAppEnum choice : kAllFormatChoices) {
        if (!text.empty()) text += ", ";
        text += rawValue(choice);
    }
    return text;
}

// The extension of the given name for the temporary copy: the engine
// detects the format by content, the extension only keeps the copy
// recognisable. A name without one, or with one that could not be part of
// a short file name, gives "img".
std::string temporaryExtension(const std::string& fileName) {
    const std::string extension = std::filesystem::path(fileName).extension().string();
    // The extension keeps its leading dot, so sizes 2 to 17 allow 1 to 16 characters after it.
    // "shot.JPG" gives "JPG", while "archive" (empty extension) and "a.b c" (a space) both give
    // "img".
    if (extension.size() < 2 || extension.size() > 17) return "img";
    const std::string bare = extension.substr(1);
    const bool plain = std::all_of(bare.begin(), bare.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    return plain ? bare : "img";
}

// A copy of an input's bytes in the temporary folder, removed when this
// goes, whatever happened in between.
class TemporaryCopy {
public:
    TemporaryCopy(const std::string& bytes, const std::string& stem, const std::string& fileName) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        const std::string name = stem + "." + temporaryExtension(fileName);
        if (error) throw FileAccessError(writeErrorText(error, "", name));
        m_path = folder / name;
        // O_EXCL makes the open fail if a file with this name already exists instead of writing
        // into it, 0600 limits the copy to its owner, and O_CLOEXEC keeps the descriptor out of
        // child processes.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const std::error_code openError(errno, std::generic_category());
            m_path.clear();
            throw FileAccessError(writeErrorText(openError, folder.string(), name));
        }
        // write may store fewer bytes than asked, so the loop resumes at the offset reached, and
        // it retries a call interrupted by a signal (EINTR).
        std::size_t written = 0;
        int writeErrno = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                writeErrno = errno;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        // A close failure is recorded only when no write failed, so the first error is the one
        // reported.
        if (::close(fd) != 0 && writeErrno == 0) writeErrno = errno;
        if (writeErrno != 0) {
            // A constructor that throws never runs the destructor, so the partial file is removed
            // here.
            remove();
            throw FileAccessError(
                writeErrorText(std::error_code(writeErrno, std::generic_category()), folder.string(), name));
        }
    }
    ~TemporaryCopy() { remove(); }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    // Clearing the path makes a second call do nothing, so this explicit call and the destructor's
    // never clash.
    void remove() {
        if (m_path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        m_path.clear();
    }

    std::filesystem::path m_path;
};

// The input's own file when its path names one.
std::optional<std::filesystem::path> existingFile(const InputFile& file) {
    // An empty path, one automationPath does not accept, or anything that is not a regular file (a
    // folder, a missing path, a failed check) gives nothing, and the input's bytes are used
    // instead.
    if (file.path.empty()) return std::nullopt;
    const auto path = automationPath(file.path);
    std::error_code error;
    if (!path || !std::filesystem::is_regular_file(*path, error)) return std::nullopt;
    return path;
}

}  // namespace

std::string_view rawValue(ImageFormatAppEnum choice) {
    switch (choice) {
    case ImageFormatAppEnum::profileOrDefault:
        return "profileOrDefault";
    case ImageFormatAppEnum::png:
        return "png";
    case ImageFormatAppEnum::jpeg:
        return "jpeg";
    case ImageFormatAppEnum::heic:
        return "heic";
    case ImageFormatAppEnum::avif:
        return "avif";
    case ImageFormatAppEnum::webp:
        return "webp";
    case ImageFormatAppEnum::jxl:
        return "jxl";
    }
    // Reached only for a value outside the listed enumerators.
    return "profileOrDefault";
}

std::optional<ImageFormatAppEnum> formatChoiceFromRawValue(std::string_view raw) {
    for (const ImageFormatAppEnum choice : kAllFormatChoices) {
        // The match ignores case, so "JPEG" and "Jpeg" both give jpeg.
        if (caseInsensitiveEqual(rawValue(choice), raw)) return choice;
    }
    return std::nullopt;
}

std::optional<ImageFormat> explicitFormat(ImageFormatAppEnum choice) {
    if (choice == ImageFormatAppEnum::profileOrDefault) return std::nullopt;
    // This relies on rawValue spelling each format the way imageFormatFromRawValue accepts it.
    return imageFormatFromRawValue(rawValue(choice));
}

Parameters parameters(const QVariantMap& options) {
    Parameters result;
    for (auto it = options.begin(); it != options.end(); ++it) {
        const QString& key = it.key();
        const QVariant value = unwrappedVariant(it.value());
        if (key == QLatin1String(kFormat)) {
            const std::string text = toStdString(requireText(key, value));
            const auto choice = formatChoiceFromRawValue(text);
            if (!choice) throw AutomationRequestError::invalidFormat(text, formatChoices());
            result.format = *choice;
        } else if (key == QLatin1String(kQuality)) {
            const auto number = automationNumber(value);
            if (!number) throw AutomationRequestError::invalidOptionType(toStdString(key));
            // The action's quality is a whole number.
            if (!isValidQuality(*number) || *number != std::floor(*number)) {
                throw AutomationRequestError::invalidQuality();
            }
            result.quality = static_cast<int>(*number);
        } else if (key == QLatin1String(kProfileName)) {
            result.profileName = toStdString(requireText(key, value));
        } else if (key == QLatin1String(kOutputFolder)) {
            const std::string text = toStdString(requireText(key, value));
            // An empty folder counts as absent, which leaves the profile's folder in effect.
            if (text.empty()) continue;
            const auto folder = automationPath(text);
            if (!folder) throw AutomationRequestError::relativePath(text);
            result.outputFolder = *folder;
        } else if (key == QLatin1String(kIncludeBytes)) {
            // Only a real boolean passes, so 0 or 1 is rejected.
            if (value.metaType().id() != QMetaType::Bool) throw AutomationRequestError::invalidOptionType(toStdString(key));
            result.includeBytes = value.toBool();
        } else {
            // Any other key stops parsing, so a misspelt option never goes unnoticed.
            throw AutomationRequestError::unknownOption(toStdString(key),
                                                        "format, quality, profileName, outputFolder, includeBytes");
        }
    }
    return result;
}

Plan plan(const std::vector<InputFile>& files, const Parameters& parameters) {
    // An empty list throws before any profile is read or any folder is made.
    if (files.empty()) throw EmptyFileListError();

    std::optional<double> explicitQuality;
    if (parameters.quality) explicitQuality = *parameters.quality;
    const ResolvedExportSettings settings = ExportProfileResolver::resolve(
        parameters.profileName, explicitQuality, explicitFormat(parameters.format), parameters.outputFolder);
    if (!settings.outputDirectory) throw MissingOutputDirectoryError();
    Plan result;
    result.folder = *settings.outputDirectory;
    result.format = settings.format;
    result.quality = settings.quality;
    result.includeBytes = parameters.includeBytes;
    // The folder is made before any name is taken, so a failure here throws with nothing reserved.
    createOutputFolder(result.folder);

    // The inputs' own files keep their names: an output never replaces one.
    // Looked up once, so that the names reserved are those of the files used.
    std::vector<std::string> sources;
    for (const InputFile& file : files) {
        Plan::Item item;
        // Each input is checked once, and perform uses this stored answer, so the sources reserved
        // below are exactly the files it reads.
        item.ownFile = existingFile(file);
        if (item.ownFile) {
            sources.push_back(item.ownFile->string());
        } else {
            item.temporaryStem = Uuid::random().toString();
        }
        result.items.push_back(std::move(item));
    }
    // Only the real source paths go to forBatch, which keeps every output from replacing one of
    // them. Temporary copies live elsewhere and need no protection.
    auto allocator = std::make_shared<ExportFilenameAllocator>(ExportFilenameAllocator::forBatch(sources, result.folder));
    for (Plan::Item& item : result.items) {
        // A copy is named by a UUID, and its output after it.
        const std::string base = item.ownFile ? baseNameWithoutExtension(item.ownFile->string()) : item.temporaryStem;
        // For "/home/u/photo.png" compressed to jpeg, the allocator is asked for base "photo" with
        // the jpeg extension and may adjust that name to keep it unique.
        item.outputName = allocator->filename(base, fileExtension(result.format));
    }
    result.reservation = std::move(allocator);
    return result;
}

Outcome perform(const std::vector<InputFile>& files, const Plan& plan, const AutomationRun& run) {
    Outcome outcome;
    outcome.folder = plan.folder;
    const CompressOptions options = run.compressOptions();

    // The loop stops at the shorter of the two lists.
    for (std::size_t index = 0; index < files.size() && index < plan.items.size(); ++index) {
        const InputFile& file = files[index];
        const Plan::Item& item = plan.items[index];
        // The copy is declared inside the loop, so it is destroyed at the end of each pass, or
        // when a throw leaves the loop, and its file is removed either way.
        std::optional<TemporaryCopy> copy;
        std::filesystem::path source;
        if (item.ownFile) {
            source = *item.ownFile;
        } else {
            copy.emplace(file.bytes, item.temporaryStem, file.fileName);
            source = copy->path();
        }
        const ImageCompressionResult result = ImageCompressor::compress(
            source.string(), plan.folder, plan.format, plan.quality, item.outputName, options);
        if (!result.destination) {
            // The engine's own error text is used when it is non-empty; otherwise a localized
            // "unknown reason" stands in.
            const std::string reason =
                result.error && !result.error->empty()
                    ? *result.error
                    : Localization::format("intents.error.unknownReason", "erreur inconnue");
            // Throwing ends the batch, and the outputs already written stay in the folder.
            throw CompressionFailedError(file.fileName, reason);
        }
        OutputFile output;
        output.fileName = lastPathComponent(*result.destination);
        if (plan.includeBytes) {
            std::error_code error;
            // The output is read back with kLargestOutputBytes as its limit. If no bytes come
            // back, the reported error becomes a FileAccessError.
            auto bytes = readWholeFile(*result.destination, kLargestOutputBytes, error);
            if (!bytes) throw FileAccessError(readErrorText(error, *result.destination));
            output.bytes = std::move(*bytes);
        }
        outcome.files.push_back(std::move(output));
    }
    return outcome;
}

}  // namespace tessvane::CompressImagesIntent
