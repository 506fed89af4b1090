#include "cli/Usage.h"
#include "common/System.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessvane::cli {
namespace {

using test::ProcessResult;
using test::TempDir;

// Runs the built tessvane-cli with a private storage folder.
class CliProgramTest : public ::testing::Test {
protected:
    ProcessResult run(std::vector<std::string> arguments,
                      std::map<std::string, std::optional<std::string>> environment = {}) {
        arguments.insert(arguments.begin(), TESSVANE_CLI_PATH);
        environment.emplace("XDG_DATA_HOME", m_dataHome.path().string());
        environment.emplace("LANGUAGE", std::nullopt);
        environment.emplace("LC_ALL", std::nullopt);
        environment.emplace("LC_MESSAGES", std::nullopt);
        environment.emplace("LANG", "C.UTF-8");
        return test::runProcess(arguments, environment, m_work.path());
    }
    std::filesystem::path profilesFile() const { return m_dataHome / "Tessvane/exportProfiles.json"; }
    std::string profiles() const { return test::readFile(profilesFile()); }

    TempDir m_dataHome;
    TempDir m_work;
    const std::string m_usage = usageText(activeProcessorCount());
};

TEST_F(CliProgramTest, RejectedCommandLinesPrintTheErrorThenTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string formats = "--format attend l'une de ces valeurs : png, jpeg, heic, avif, webp, jxl";
    const Case cases[] = {
        {{}, "Aucun fichier à compresser."},
        {{"--quality", "abc", "--help"}, "--quality attend un nombre entre 1 et 100"},
        {{"a.png", "--quality"}, "--quality attend un nombre entre 1 et 100"},
        {{"a.png", "--quality", " 50"}, "--quality attend un nombre entre 1 et 100"},
        {{"a.png", "--quality", "0"}, "--quality doit être entre 1 et 100 (reçu 0.0)"},
        {{"a.png", "--quality", "150"}, "--quality doit être entre 1 et 100 (reçu 150.0)"},
        {{"a.png", "--quality", "1e20"}, "--quality doit être entre 1 et 100 (reçu 1e+20)"},
        {{"a.png", "--quality", "nan"}, "--quality doit être entre 1 et 100 (reçu nan)"},
        {{"a.png", "--format", "jpg"}, formats},
        {{"a.png", "--format"}, formats},
        {{"a.png", "--output"}, "--output attend un chemin de dossier"},
        {{"a.png", "--profile"}, "--profile attend un nom de profil"},
        {{"a.png", "--jobs", "0"}, "--jobs attend un entier positif"},
        {{"a.png", "--jobs", "-2"}, "--jobs attend un entier positif"},
        {{"a.png", "--jobs", "2.5"}, "--jobs attend un entier positif"},
        {{"a.png", "--jobs"}, "--jobs attend un entier positif"},
        {{"a.png", "--verbose"}, "Option inconnue : --verbose"},
        {{"a.png", "--create-profile", "x"}, "Option inconnue : --create-profile"},
        {{"--output", "out"}, "Aucun fichier à compresser."},
        {{"a.png"}, "--output <dossier> est obligatoire."},
        {{"a.png", "--profile", "Web", "--output", "o"}, "Profil introuvable : Web"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 64) << c.message;
        EXPECT_EQ(result.standardError, "Erreur : " + c.message + "\n\n");
        EXPECT_EQ(result.standardOutput, m_usage) << c.message;
    }
    EXPECT_FALSE(std::filesystem::exists(m_work / "o"));
}

TEST_F(CliProgramTest, HelpWinsOverEverythingParsedBeforeIt) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "photo.png"}, {"photo.png", "--quality", "50", "-h"},
          {"--verbose-later", "--help"}}) {
        const ProcessResult result = run(arguments);
        if (arguments.front() == "--verbose-later") {
            EXPECT_EQ(result.exitStatus, 64);  // the unknown option comes first
            continue;
        }
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardOutput, m_usage);
        EXPECT_EQ(result.standardError, "");
    }
    EXPECT_NE(m_usage.find("nombre de cœurs, " + std::to_string(activeProcessorCount()) + " ici)"),
              std::string::npos);
}

TEST_F(CliProgramTest, FailedFilesAreReportedInOrderWithStatusOne) {
    test::writeFile(m_work / "-dash.png", "not an image");
    const ProcessResult result =
        run({"missing.png", "-dash.png", "--output", "out", "--output", "other", "--format", "PNG", "--jobs", "+3"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput,
              "missing.png : échec — Le fichier « missing.png » est introuvable.\n"
              "-dash.png : échec — Impossible de décoder l'image source.\n"
              "\n"
              "2 fichier(s) traité(s), 2 échec(s).\n");
    EXPECT_TRUE(std::filesystem::is_directory(m_work / "other"));
    EXPECT_FALSE(std::filesystem::exists(m_work / "out"));

    const ProcessResult json = run({"missing.png", "--output", "out", "--json"});
    EXPECT_EQ(json.exitStatus, 1);
    EXPECT_EQ(json.standardOutput,
              "[\n  {\n    \"error\" : \"Le fichier « missing.png » est introuvable.\",\n"
              "    \"originalSizeBytes\" : 0,\n    \"path\" : \"missing.png\"\n  }\n]\n");
}

TEST_F(CliProgramTest, ErrorsFollowTheUserLanguage) {
    const ProcessResult result = run({"missing.png", "--output", "out"}, {{"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')),
              "missing.png : échec — Die Datei „missing.png“ wurde nicht gefunden.");
}

TEST_F(CliProgramTest, CreateProfileChecksItsArgumentsInOrder) {
    std::filesystem::create_directory(m_work / "folder");
    test::writeFile(m_work / "file", "x");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string usage =
        "Usage : tessvane-cli --create-profile <nom> [--format <format>] [--quality <1-100>] [--output <dossier>]";
    const Case cases[] = {
        {{"--create-profile"}, usage},
        {{"--create-profile", "Web", "--jobs", "2"}, "Option inconnue pour --create-profile : --jobs"},
        {{"--create-profile", " \t", "--format", "png", "--quality", "50"}, "--create-profile attend un nom non vide."},
        {{"--create-profile", "Web", "--quality", "50"}, "--create-profile nécessite --format <png|jpeg|heic|avif|webp|jxl>."},
        {{"--create-profile", "Web", "--format", "jpg", "--quality", "50"},
         "--create-profile nécessite --format <png|jpeg|heic|avif|webp|jxl>."},
        {{"--create-profile", "Web", "--quality", "50", "--format"},
         "--create-profile nécessite --format <png|jpeg|heic|avif|webp|jxl>."},
        {{"--create-profile", "Web", "--format", "png"}, "--create-profile nécessite --quality <1-100>."},
        {{"--create-profile", "Web", "--format", "png", "--quality", "0"}, "--create-profile nécessite --quality <1-100>."},
        {{"--create-profile", "Web", "--format", "png", "--quality", "5x"}, "--create-profile nécessite --quality <1-100>."},
        {{"--create-profile", "Web", "--format", "png", "--quality", "50", "--output", "nowhere"},
         "--output doit être un dossier existant : nowhere"},
        {{"--create-profile", "Web", "--format", "png", "--quality", "50", "--output", "file"},
         "--output doit être un dossier existant : file"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 64) << c.message;
        EXPECT_EQ(result.standardError, c.message + "\n");
        EXPECT_EQ(result.standardOutput, "");
    }
    EXPECT_FALSE(std::filesystem::exists(profilesFile()));
}

TEST_F(CliProgramTest, CreateProfileUpdatesByNameAndTheProfileDrivesLaterRuns) {
    std::filesystem::create_directory(m_work / "web out");
    ProcessResult result = run({"--create-profile", "Web", "--format", "avif", "--quality", "60", "--output", "web out"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::string folder = std::filesystem::canonical(m_work / "web out").string();
    EXPECT_EQ(result.standardOutput, "Profil « Web » enregistré (avif, qualité 60, dossier " + folder + ").\n");

    // Mark it default by hand, as the app would, then update it by name.
    std::string text = profiles();
    text.replace(text.find("\"isDefault\":false"), 17, "\"isDefault\":true");
    test::writeFile(profilesFile(), text);
    const std::string id = text.substr(text.find("\"id\":\"") + 6, 36);

    result = run({"--create-profile", "  web\n", "--format", "WEBP", "--quality", "72.5", "--format", "webp"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Profil « web » enregistré (webp, qualité 72).\n");
    EXPECT_EQ(profiles(), "[{\"id\":\"" + id + "\",\"name\":\"web\",\"format\":\"webp\",\"quality\":72.5,\"isDefault\":true}]");

    result = run({"--create-profile", "Print", "--format", "png", "--quality", "90", "--output", "web out"});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_NE(profiles().find("{\"id\":\"" + id + "\",\"name\":\"web\""), std::string::npos);
    EXPECT_NE(profiles().find("\"name\":\"Print\",\"format\":\"png\",\"quality\":90,\"destinationFolder\":\"file:\\/\\/"),
              std::string::npos);

    // The default profile (web, no folder) picks the format; explicit values still win.
    result = run({"missing.png"});
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.standardError, "Erreur : --output <dossier> est obligatoire.\n\n");
    result = run({"missing.png", "--profile", "PRINT", "--json"});
    EXPECT_EQ(result.exitStatus, 1);  // the profile's folder is used, the file itself is missing
    result = run({"missing.png", "--profile", "Print", "--quality", "101"});
    EXPECT_EQ(result.exitStatus, 64);
}

TEST_F(CliProgramTest, DamagedProfileFileReadsAsEmptyAndIsReplaced) {
    std::filesystem::create_directories(profilesFile().parent_path());
    test::writeFile(profilesFile(), "[{\"id\":\"x\"");
    ProcessResult result = run({"a.png", "--profile", "Web", "--output", "o"});
    EXPECT_EQ(result.standardError, "Erreur : Profil introuvable : Web\n\n");
    result = run({"--create-profile", "Web", "--format", "jxl", "--quality", "100"});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(profiles().substr(0, 7), "[{\"id\":");
    EXPECT_NE(profiles().find("\"name\":\"Web\",\"format\":\"jxl\",\"quality\":100,\"isDefault\":false}]"),
              std::string::npos);
}

}  // namespace
}  // namespace tessvane::cli
