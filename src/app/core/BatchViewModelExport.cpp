// Export of the bytes the queue holds, the export history and its undo, and
// the export profiles as the workspace holds them.

#include "app/core/BatchViewModel.h"

#include "app/core/QtBridge.h"
#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/Uuid.h"
#include "common/WriteGuard.h"
#include "engine/FileErrors.h"
#include "engine/ImageProcessingError.h"
#include "storage/ExportFilenameAllocator.h"

#include <algorithm>

namespace tessvane {

namespace {

// Writes each image's encoded bytes to disk, either into a folder under an allocated name or to a
// path the user chose. Each successful write is put at the front of an export history that is
// saved on every change. Undoing an entry deletes its file, unless a later entry wrote the same
// path. Failures are stored on the image as its export error, and exportAll returns one outcome
// per image, whether written or not. Export profiles are kept as a list that is saved on each
// change, and applying one sets the quality and the output format.
QString deleteErrorText(const std::error_code& error, const std::string& name) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        return toQString(Localization::format("error.fileAccessDeniedFormat",
                                              "Vous n'avez pas l'autorisation d'accéder au fichier « %@ ».", {name}));
    }
    return toQString(
        Localization::format("error.fileDeleteFailedFormat", "Impossible de supprimer le fichier « %@ ».", {name}));
}

}  // namespace

void BatchViewModel::setExportError(std::optional<QString> message) {
    // An unchanged message emits no signal.
    if (message == m_exportError) return;
    m_exportError = std::move(message);
    Q_EMIT exportErrorChanged();
}

QString BatchViewModel::notEncodedDescription(const ImportedImage& image) const {
    // A failed encode reports its own message; any other image without output gets the generic
    // encoding failure for the current output format.
    if (image.encodeState().kind() == EncodeState::Kind::failed) return image.encodeState().message();
    return toQString(
        ImageProcessingError::encodingFailed(std::string(displayName(m_outputFormat))).localizedDescription());
}

std::vector<ExportOutcome> BatchViewModel::exportAll(const std::filesystem::path& folder) {
    // The workspace's own sources that live in the folder keep their names:
    // an export never writes over a file the user imported.
    std::vector<std::string> sources;
    sources.reserve(m_images.size());
    for (const ImportedImagePtr& image : m_images) sources.push_back(image->source().string());
    ExportFilenameAllocator allocator = ExportFilenameAllocator::forBatch(sources, folder);

    std::vector<ExportOutcome> outcomes;
    // The loop walks a copy, so a change to m_images while it runs cannot invalidate it.
    const std::vector<ImportedImagePtr> images = m_images;
    for (const ImportedImagePtr& image : images) {
        ExportOutcome outcome{image, std::nullopt, std::nullopt};
        if (!image->compressedData()) {
            // An error left by an earlier export attempt takes precedence over the generic
            // not-encoded text.
            outcome.errorDescription = image->exportError().value_or(notEncodedDescription(*image));
            outcomes.push_back(std::move(outcome));
            continue;
        }
        // The allocator, built from every source and the folder, picks the name from the source's
        // stem and the current format's extension.
        const std::string name =
            allocator.filename(image->source().stem().string(), fileExtension(m_outputFormat));
        const std::filesystem::path destination = folder / name;
        if (writeExport(image, *image->compressedData(), destination)) {
            outcome.destination = destination;
        } else {
            // writeExport has already stored the failure on the image; this copies it into the
            // outcome.
            outcome.errorDescription = image->exportError();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

bool BatchViewModel::exportSingle(const ImportedImagePtr& image, const std::filesystem::path& destination) {
    if (!image->compressedData()) {
        image->setExportError(notEncodedDescription(*image));
        return false;
    }
    // The path is the user's choice, but it must not be a source this
    // process still holds (this image's own, another image's, a watched
    // folder's) nor a file another writer is producing right now.
    WriteGuard::Lease lease = WriteGuard::Lease::create();
    // reserve returns a non-zero error code when the path is refused; the lease lives only until
    // this function returns.
    if (const std::error_code refused = lease.reserve(destination.parent_path(), destination.filename().string())) {
        // Recorded before returning, as writeExport does, so a refused path is still the image's
        // last destination.
        image->setLastExportDestination(destination);
        image->setExportError(toQString(
            writeErrorText(refused, destination.parent_path().string(), destination.filename().string())));
        return false;
    }
    return writeExport(image, *image->compressedData(), destination);
}

bool BatchViewModel::writeExport(const ImportedImagePtr& image, const QByteArray& data,
                                 const std::filesystem::path& destination) {
    // Set before the write, so the destination is kept even when the write fails.
    image->setLastExportDestination(destination);
    std::error_code error;
    // On failure writeFileAtomically fills error, which is turned into a message naming the folder
    // and the file.
    if (!writeFileAtomically(destination, std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
                             error)) {
        image->setExportError(toQString(writeErrorText(error, destination.parent_path().string(),
                                                       destination.filename().string())));
        return false;
    }
    // A successful write clears any earlier error, and only a successful write is recorded.
    image->setExportError(std::nullopt);
    recordExport(image, destination, data);
    return true;
}

void BatchViewModel::recordExport(const ImportedImagePtr& image, const std::filesystem::path& destination,
                                  const QByteArray& data) {
    ExportRecord record;
    record.id = Uuid::random();
    record.sourceDisplayName = image->source().filename().string();
    record.destination = destination;
    record.format = m_outputFormat;
    // The size of the bytes written, not of the source.
    record.sizeBytes = data.size();
    record.date = std::chrono::system_clock::now();
    std::vector<ExportRecord> history = m_exportHistory;
    // Newest first: history[0] is always the latest export.
    history.insert(history.begin(), std::move(record));
    setExportHistory(std::move(history));
}

void BatchViewModel::setExportHistory(std::vector<ExportRecord> history) {
    m_exportHistory = std::move(history);
    // The whole list is saved on each change, before the signal.
    saveExportHistory(m_exportHistory);
    Q_EMIT exportHistoryChanged();
}

bool BatchViewModel::isRecordSuperseded(const ExportRecord& record) const {
    return std::any_of(m_exportHistory.begin(), m_exportHistory.end(), [&](const ExportRecord& other) {
        // Only an entry with a strictly later date for the same destination supersedes; one with
        // an equal date does not.
        return other.id != record.id && other.destination == record.destination && other.date > record.date;
    });
}

void BatchViewModel::undoExport(const ExportRecord& record) {
    // A later export wrote the same path: the file is no longer this entry's
    // to delete.
    if (!isRecordSuperseded(record)) {
        std::error_code error;
        // symlink_status checks a link at the destination itself rather than its target, so a link
        // is removed and its target left alone.
        const auto status = std::filesystem::symlink_status(record.destination, error);
        // A file that is already gone is not an error: the entry is simply dropped from the
        // history.
        if (!error && std::filesystem::exists(status)) {
            std::filesystem::remove(record.destination, error);
            if (error) {
                const std::string name = record.destination.filename().string();
                setExportError(toQString(Localization::format(
                    "export.deleteFailedFormat", "Impossible de supprimer « %@ » : %@",
                    {name, toStdString(deleteErrorText(error, name))})));
                // On a failed delete the entry stays in the history, so the undo can be tried
                // again.
                return;
            }
        }
    }
    std::vector<ExportRecord> history = m_exportHistory;
    // Matched by id, so entries for the same destination from other exports stay.
    std::erase_if(history, [&](const ExportRecord& entry) { return entry.id == record.id; });
    setExportHistory(std::move(history));
}

void BatchViewModel::clearExportHistory() {
    setExportHistory({});
}

void BatchViewModel::applyExportProfile(const ExportProfile& profile) {
    // Two changes inside one debounce: the images are encoded once.
    setQuality(profile.quality);
    // Each setter restarts the recompute debounce, so the second call lands in the first one's
    // window.
    setOutputFormat(profile.format);
    // This field is set without a change signal.
    m_lastAppliedProfileFolder = profile.destinationFolder;
    setAppliedProfileName(toQString(profile.name));
}

void BatchViewModel::setAppliedProfileName(std::optional<QString> name) {
    if (name == m_appliedProfileName) return;
    m_appliedProfileName = std::move(name);
    Q_EMIT appliedProfileNameChanged();
}

void BatchViewModel::setExportProfiles(std::vector<ExportProfile> profiles) {
    m_exportProfiles = std::move(profiles);
    saveExportProfiles(m_exportProfiles);
    Q_EMIT exportProfilesChanged();
}

void BatchViewModel::upsertExportProfile(const ExportProfile& profile) {
    setExportProfiles(tessvane::upsertExportProfile(m_exportProfiles, profile));
}

void BatchViewModel::deleteExportProfile(const ExportProfile& profile) {
    // Checked by name before the list changes, since the deleted profile can no longer be looked
    // up afterwards.
    const bool wasApplied = m_appliedProfileName && toStdString(*m_appliedProfileName) == profile.name;
    setExportProfiles(tessvane::deleteExportProfile(m_exportProfiles, profile));
    if (wasApplied) setAppliedProfileName(std::nullopt);
}

}  // namespace tessvane
