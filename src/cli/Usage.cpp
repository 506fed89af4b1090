/*
 * Produces the command-line help by giving Localization the key "cli.usage" and the French text as
 * its default, with the single %@ marker filled by a processor count. printUsage supplies this
 * machine's count and writes the result to standard output.
 */
#include "cli/Usage.h"

#include "common/Localization.h"
#include "common/System.h"

#include <iostream>

namespace tessvane::cli {
namespace {

// %@ is the number of processor cores.
constexpr std::string_view kFrenchUsage =
    "tessvane-cli — compresse des images en réutilisant le moteur d'encodage de Tessvane.app\n"
    "\n"
    "Usage :\n"
    "  tessvane-cli <fichier...> --output <dossier> [options]\n"
    "\n"
    "Options :\n"
    "  --quality <1-100>   Qualité de compression (défaut : 75)\n"
    "  --format <format>   png, jpeg, heic, avif, webp ou jxl (défaut : jpeg)\n"
    "  --output <dossier>  Dossier de destination (obligatoire, créé si besoin)\n"
    "  --profile <nom>     Applique un profil d'export nommé (format/qualité/dossier) créé\n"
    "                      dans l'app ou l'API locale ; --quality/--format/--output explicites\n"
    "                      restent prioritaires sur le profil\n"
    "  --jobs <N>          Fichiers traités en parallèle (défaut : nombre de cœurs, %@ ici)\n"
    "  --json              Sortie JSON structurée au lieu du texte lisible\n"
    "  --help              Affiche cette aide\n"
    "\n"
    "Profils d'export (partagés avec l'app et l'API locale, voir README \"API locale\") :\n"
    "  --create-profile <nom> [--format <format>] [--quality <1-100>] [--output <dossier>]\n"
    "                        Crée ou met à jour (même nom, insensible à la casse) un profil\n"
    "                        d'export réutilisable ensuite via --profile <nom> ; --format et\n"
    "                        --quality sont obligatoires, --output (dossier de destination,\n"
    "                        doit déjà exister) est optionnel\n";

}  // namespace

std::string usageText(int processorCount) {
    // The count is passed as a string, like every value given to Localization::format here; a call
    // with 8 makes the --jobs line read "8 ici".
    return Localization::format("cli.usage", kFrenchUsage, {std::to_string(processorCount)});
}

void printUsage() {
    // Flushed at once, so the text is out before any later output on standard error.
    std::cout << usageText(activeProcessorCount()) << std::flush;
}

}  // namespace tessvane::cli
