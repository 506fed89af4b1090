/*
 * Sets the display language from the environment, then returns runCommandLine's status for the
 * arguments.
 */
#include "cli/CommandLine.h"
#include "common/Localization.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    tessvane::Localization::setLanguage(tessvane::Localization::languageFromEnvironment());
    // With argc 0 both ends are argv, so the list is empty instead of starting past the end.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tessvane::cli::runCommandLine(arguments);
}
