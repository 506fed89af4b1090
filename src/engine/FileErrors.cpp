/*
 * Turns the error code of a failed read or write into a sentence in the user's language. Each
 * sentence is looked up by key, with a French fallback text and the file or folder name inserted.
 * The comparisons go through error conditions, so errno-based codes and the FileKindError and
 * WriteGuard enums all match. The order of the tests decides which sentence wins, and anything
 * unmatched gets the generic read or write text.
 */
#include "engine/FileErrors.h"

#include "common/AtomicFile.h"
#include "common/Localization.h"
#include "common/Paths.h"
#include "common/WriteGuard.h"

#include <cerrno>

namespace tessvane {

std::string readErrorText(const std::error_code& error, const std::string& path) {
    // Only the last path component is shown to the user, not the whole path.
    const std::string name = lastPathComponent(path);
    // Not-a-directory means some component of the path is not a folder, so it is reported like a
    // missing file.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return Localization::format("error.fileNotFoundFormat", "Le fichier « %@ » est introuvable.", {name});
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return Localization::format("error.fileAccessDeniedFormat",
                                    "Vous n'avez pas l'autorisation d'accéder au fichier « %@ ».", {name});
    }
    if (error == std::errc::is_a_directory) {
        return Localization::format("error.isFolderFormat", "« %@ » est un dossier, pas un fichier image.", {name});
    }
    if (error == FileKindError::notRegularFile) {
        return Localization::format("error.notRegularFileFormat",
                                    "« %@ » n'est pas un fichier ordinaire (tube, périphérique ou socket).", {name});
    }
    if (error == std::errc::file_too_large) {
        return Localization::format("error.fileTooLargeFormat", "Le fichier « %@ » est trop volumineux.", {name});
    }
    return Localization::format("error.fileReadFailedFormat", "Impossible de lire le fichier « %@ ».", {name});
}

std::string writeErrorText(const std::error_code& error, const std::string& folder,
                           const std::string& file) {
    // On write, a missing or non-folder component is blamed on the destination folder, shown by
    // its last component; the other sentences name the file.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return Localization::format("error.folderNotFoundFormat", "Le dossier « %@ » est introuvable.",
                                    {lastPathComponent(folder)});
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return Localization::format("error.fileAccessDeniedFormat",
                                    "Vous n'avez pas l'autorisation d'accéder au fichier « %@ ».", {file});
    }
    // Refusals from the write guard get their own sentences instead of the generic write failure.
    if (error == WriteGuard::Error::protectedFile) {
        return Localization::format("error.fileProtectedFormat",
                                    "Le fichier « %@ » n'a pas été remplacé : c'est une image source à préserver.",
                                    {file});
    }
    if (error == WriteGuard::Error::nameInUse) {
        return Localization::format("error.fileInUseFormat",
                                    "Le fichier « %@ » est en cours d'écriture par une autre tâche.", {file});
    }
    // The user can act on these two, so they are named rather than folded
    // into "could not be saved".
    if (error == std::errc::no_space_on_device || error == std::error_condition(EDQUOT, std::generic_category())) {
        // Quota exhaustion (EDQUOT, which std::errc does not name) gets the same disk-full
        // sentence as a full disk.
        return Localization::format("error.diskFullFormat",
                                    "Impossible d'enregistrer le fichier « %@ » : le disque est plein.", {file});
    }
    if (error == std::errc::filename_too_long) {
        return Localization::format("error.fileNameTooLongFormat",
                                    "Le nom du fichier « %@ » est trop long pour ce dossier.", {file});
    }
    // Every other code, an invalid file name among them, gets the generic write text.
    return Localization::format("error.fileWriteFailedFormat", "Impossible d'enregistrer le fichier « %@ ».",
                                {file});
}

}  // namespace tessvane
