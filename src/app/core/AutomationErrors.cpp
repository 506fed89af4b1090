/*
 * Builds the user-facing texts of the automation failures. Each text is looked up in Localization
 * by key, with a French fallback. The script-command and request errors format their text once,
 * when they are created, and keep it. The compress-files errors store a French message in the base
 * class and look their key up again on every localizedDescription call. CompressionFailedError
 * keeps its path and reason so that later call can fill them in.
 */
#include "app/core/AutomationErrors.h"

#include "common/Localization.h"

namespace tessvane {

namespace {

// Each of these constants serves twice: as the message stored in the base class, and as the
// fallback passed with its key in localizedDescription. The two texts therefore stay identical.
constexpr std::string_view kEmptyFileList = "Choisissez au moins une image à compresser.";
constexpr std::string_view kMissingOutputDirectory =
    "Dossier de destination manquant : renseignez-le, ou utilisez un profil qui en a un.";
constexpr std::string_view kCompressionFailed = "Échec de la compression de %1$@ : %2$@";

}  // namespace

// These factories translate when they are called, so the text is in the language that is current
// when the error is built, not when it is shown.
ScriptCommandError ScriptCommandError::invalidDirectParameter() {
    return ScriptCommandError(Localization::format(
        "appleScript.error.invalidDirectParameter",
        "Paramètre direct invalide : attendait un ou plusieurs chemins de fichiers."));
}

ScriptCommandError ScriptCommandError::noFiles() {
    return ScriptCommandError(Localization::format("appleScript.error.noFiles", "Aucun fichier à compresser."));
}

ScriptCommandError ScriptCommandError::missingOutputDirectory() {
    return ScriptCommandError(Localization::format(
        "appleScript.error.missingOutputDirectory",
        "Dossier de destination manquant : passez \"to\" ou un profil qui en a un."));
}

// The stored message is the untranslated French text; only localizedDescription goes through the
// key.
EmptyFileListError::EmptyFileListError() : LocalizedError(std::string(kEmptyFileList)) {}

std::string EmptyFileListError::localizedDescription() const {
    return Localization::format("intents.error.emptyFileList", kEmptyFileList);
}

MissingOutputDirectoryError::MissingOutputDirectoryError() : LocalizedError(std::string(kMissingOutputDirectory)) {}

std::string MissingOutputDirectoryError::localizedDescription() const {
    return Localization::format("intents.error.missingOutputDirectory", kMissingOutputDirectory);
}

// The base message is concatenated by hand into the same shape as kCompressionFailed. For path
// "/a.png" and reason "x" it reads "Échec de la compression de /a.png : x".
CompressionFailedError::CompressionFailedError(std::string path, std::string reason)
    : LocalizedError("Échec de la compression de " + path + " : " + reason),
      m_path(std::move(path)),
      m_reason(std::move(reason)) {}

std::string CompressionFailedError::localizedDescription() const {
    return Localization::format("intents.error.compressionFailedFormat", kCompressionFailed, {m_path, m_reason});
}

// knownKeys arrives as one string already joined. The two %@ placeholders are filled in order, key
// first.
AutomationRequestError AutomationRequestError::unknownOption(const std::string& key, const std::string& knownKeys) {
    return AutomationRequestError(Localization::format(
        "automation.error.unknownOptionFormat", "Option inconnue : %@. Options reconnues : %@.", {key, knownKeys}));
}

AutomationRequestError AutomationRequestError::invalidOptionType(const std::string& key) {
    return AutomationRequestError(Localization::format(
        "automation.error.invalidOptionTypeFormat", "Valeur de type inattendu pour l'option %@.", {key}));
}

// Same pattern: the rejected value first, then the list of choices as one string.
AutomationRequestError AutomationRequestError::invalidFormat(const std::string& value, const std::string& choices) {
    return AutomationRequestError(Localization::format(
        "automation.error.invalidFormatFormat", "Format inconnu : %@. Choisissez parmi %@.", {value, choices}));
}

// This builds only the message. The range 1 to 100 is stated here but not checked.
AutomationRequestError AutomationRequestError::invalidQuality() {
    return AutomationRequestError(Localization::format(
        "automation.error.invalidQuality", "Qualité invalide : choisissez un nombre entier de 1 à 100."));
}

AutomationRequestError AutomationRequestError::relativePath(const std::string& path) {
    return AutomationRequestError(Localization::format(
        "automation.error.relativePathFormat",
        "Chemin relatif refusé : %@. Indiquez un chemin absolu ou une URL file://.", {path}));
}

// The reason is the system error text that createOutputFolder passes in.
AutomationRequestError AutomationRequestError::folderNotCreated(const std::string& folder, const std::string& reason) {
    return AutomationRequestError(Localization::format(
        "automation.error.folderCreationFormat", "Impossible de créer le dossier « %@ » : %@", {folder, reason}));
}

// The limit arrives already formatted for display. The text tells the user that the files were
// written to the folder anyway.
AutomationRequestError AutomationRequestError::replyTooLarge(const std::string& folder, const std::string& limit) {
    return AutomationRequestError(Localization::format(
        "automation.error.replyTooLargeFormat",
        "Les images compressées sont dans « %@ », mais trop volumineuses pour tenir dans une seule réponse (%@ au "
        "plus). Pour ne recevoir que leurs noms, passez l'option includeBytes à false.",
        {folder, limit}));
}

}  // namespace tessvane
