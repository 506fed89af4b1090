/*
 * Runs the built tessvane-cli as a child process and checks its exit status, standard output and
 * standard error end to end. The cases cover rejected command lines (status 64 with the usage),
 * help, per-file failures (status 1) and the user's language. They also cover profile creation and
 * use, output names that avoid the batch's sources, special files, awkward names, a full disk, a
 * memory limit, interruption by signals and terminal progress. The fixture gives each test its own
 * data home and working folder and an environment that drops the caller's locale variables and
 * sets LANG to C.UTF-8, under which the expected messages are French.
 */
#include "cli/Usage.h"
#include "common/System.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

namespace tessvane::cli {
namespace {

using test::ProcessResult;
using test::TempDir;

// Runs the built tessvane-cli with a private storage folder.
class CliProgramTest : public ::testing::Test {
protected:
    // The program path becomes argv[0]. std::map::merge moves only keys the caller's map lacks, so
    // an explicit value such as LANG keeps its place.
    ProcessResult run(std::vector<std::string> arguments,
                      std::map<std::string, std::optional<std::string>> environment = {}) {
        arguments.insert(arguments.begin(), TESSVANE_CLI_PATH);
        environment.merge(cliEnvironment());  // the caller's values win
        return test::runProcess(arguments, environment, m_work.path());
    }
    // The private storage folder, and French whatever the user's language.
    std::map<std::string, std::optional<std::string>> cliEnvironment() const {
        // XDG_DATA_HOME points the CLI's stored profiles at the private folder read by
        // profilesFile.
        return {{"XDG_DATA_HOME", m_dataHome.path().string()},
                {"LANGUAGE", std::nullopt},
                {"LC_ALL", std::nullopt},
                {"LC_MESSAGES", std::nullopt},
                {"LANG", "C.UTF-8"}};
    }
    std::filesystem::path profilesFile() const { return m_dataHome / "Tessvane/exportProfiles.json"; }
    std::string profiles() const { return test::readFile(profilesFile()); }

    TempDir m_dataHome;
    TempDir m_work;
    // The usage text depends on the processor count, so it is built the same way the CLI builds
    // it.
    const std::string m_usage = usageText(activeProcessorCount());
};

TEST_F(CliProgramTest, RejectedCommandLinesPrintTheErrorThenTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string formats = "--format attend l'une de ces valeurs : png, jpeg, heic, avif, webp, jxl";
    // The first error met stops parsing: "--quality abc" fails before the later --help. " 50"
    // fails on its leading space, and out-of-range values are echoed through renderDouble, 0 as
    // "0.0" and 1e20 as "1e+20".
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
    // Every rejection exits with 64 and writes "Erreur : " plus the message and a blank line to
    // standard error, with the full usage on standard output.
    for (const Case& c : cases) {
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 64) << c.message;
        EXPECT_EQ(result.standardError, "Erreur : " + c.message + "\n\n");
        EXPECT_EQ(result.standardOutput, m_usage) << c.message;
    }
    // The missing-profile case stops before its output folder "o" is created.
    EXPECT_FALSE(std::filesystem::exists(m_work / "o"));
}

TEST_F(CliProgramTest, HelpWinsOverEverythingParsedBeforeIt) {
    // -h or --help wins even after a file and a valid --quality, but an unknown option placed
    // before it is still an error.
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
    // The usage names the core count used for the default number of jobs.
    EXPECT_NE(m_usage.find("nombre de cœurs, " + std::to_string(activeProcessorCount()) + " ici)"),
              std::string::npos);
}

TEST_F(CliProgramTest, FailedFilesAreReportedInOrderWithStatusOne) {
    test::writeFile(m_work / "-dash.png", "not an image");
    // "-dash.png" is read as a file name because it is not a known option. The second --output
    // replaces the first, the format name ignores case and "+3" is a valid job count.
    const ProcessResult result =
        run({"missing.png", "-dash.png", "--output", "out", "--output", "other", "--format", "PNG", "--jobs", "+3"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput,
              "missing.png : échec — Le fichier « missing.png » est introuvable.\n"
              "-dash.png : échec — Impossible de décoder l'image source.\n"
              "\n"
              "2 fichier(s) traité(s), 2 échec(s).\n");
    // Only the last --output folder is created, even though every file failed.
    EXPECT_TRUE(std::filesystem::is_directory(m_work / "other"));
    EXPECT_FALSE(std::filesystem::exists(m_work / "out"));

    // With --json the same failure is printed as one JSON object, still with status 1.
    const ProcessResult json = run({"missing.png", "--output", "out", "--json"});
    EXPECT_EQ(json.exitStatus, 1);
    EXPECT_EQ(json.standardOutput,
              "[\n  {\n    \"error\" : \"Le fichier « missing.png » est introuvable.\",\n"
              "    \"originalSizeBytes\" : 0,\n    \"path\" : \"missing.png\"\n  }\n]\n");
}

TEST_F(CliProgramTest, ErrorsFollowTheUserLanguage) {
    // A caller-given LANG survives the merge in run, so the German message appears; only the first
    // line is compared.
    const ProcessResult result = run({"missing.png", "--output", "out"}, {{"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')),
              "missing.png: fehlgeschlagen — Die Datei „missing.png“ wurde nicht gefunden.");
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
    // Arguments are checked in the order name, allowed options, non-blank name, format, quality,
    // output folder. A blank name, a missing or unknown format and a quality of 0 or "5x" each
    // give their own message.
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
    // Errors here go to standard error without the "Erreur : " prefix and without the usage, and
    // exit with 64.
    for (const Case& c : cases) {
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 64) << c.message;
        EXPECT_EQ(result.standardError, c.message + "\n");
        EXPECT_EQ(result.standardOutput, "");
    }
    // No failed attempt writes the profiles file.
    EXPECT_FALSE(std::filesystem::exists(profilesFile()));
}

TEST_F(CliProgramTest, CreateProfileUpdatesByNameAndTheProfileDrivesLaterRuns) {
    std::filesystem::create_directory(m_work / "web out");
    ProcessResult result = run({"--create-profile", "Web", "--format", "avif", "--quality", "60", "--output", "web out"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The message shows the output folder as its canonical absolute path.
    const std::string folder = std::filesystem::canonical(m_work / "web out").string();
    EXPECT_EQ(result.standardOutput, "Profil « Web » enregistré (avif, qualité 60, dossier " + folder + ").\n");

    // Mark it default by hand, as the app would, then update it by name.
    std::string text = profiles();
    // 17 is the length of "isDefault":false with its quotes, replaced by the true form.
    text.replace(text.find("\"isDefault\":false"), 17, "\"isDefault\":true");
    test::writeFile(profilesFile(), text);
    // Keeps the 36 characters that follow "id":" so the id can be checked after the update.
    const std::string id = text.substr(text.find("\"id\":\"") + 6, 36);

    // "  web\n" is trimmed and matched without regard to case, so the existing profile is updated
    // in place. Its id and isDefault stay, the last --format wins, and 72.5 is stored exactly but
    // printed as 72.
    result = run({"--create-profile", "  web\n", "--format", "WEBP", "--quality", "72.5", "--format", "webp"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "Profil « web » enregistré (webp, qualité 72).\n");
    // The update gave no --output, and the stored entry now has no destinationFolder.
    EXPECT_EQ(profiles(), "[{\"id\":\"" + id + "\",\"name\":\"web\",\"format\":\"webp\",\"quality\":72.5,\"isDefault\":true}]");

    result = run({"--create-profile", "Print", "--format", "png", "--quality", "90", "--output", "web out"});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_NE(profiles().find("{\"id\":\"" + id + "\",\"name\":\"web\""), std::string::npos);
    // The folder is stored as a file URL with escaped slashes.
    EXPECT_NE(profiles().find("\"name\":\"Print\",\"format\":\"png\",\"quality\":90,\"destinationFolder\":\"file:\\/\\/"),
              std::string::npos);

    // The default profile (web, no folder) picks the format; explicit values still win.
    result = run({"missing.png"});
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.standardError, "Erreur : --output <dossier> est obligatoire.\n\n");
    // "PRINT" finds "Print" and its folder replaces --output; status 1 comes only from the missing
    // file.
    result = run({"missing.png", "--profile", "PRINT", "--json"});
    EXPECT_EQ(result.exitStatus, 1);  // the profile's folder is used, the file itself is missing
    // An explicit --quality is still range-checked when a profile also gives one.
    result = run({"missing.png", "--profile", "Print", "--quality", "101"});
    EXPECT_EQ(result.exitStatus, 64);
}

TEST_F(CliProgramTest, DamagedProfileFileReadsAsEmptyAndIsKeptBeforeItIsReplaced) {
    std::filesystem::create_directories(profilesFile().parent_path());
    // Truncated JSON, which the CLI reads as an empty profile list.
    const std::string damaged = "[{\"id\":\"x\"";
    test::writeFile(profilesFile(), damaged);
    ProcessResult result = run({"a.png", "--profile", "Web", "--output", "o"});
    EXPECT_EQ(result.standardError, "Erreur : Profil introuvable : Web\n\n");
    result = run({"--create-profile", "Web", "--format", "jxl", "--quality", "100"});
    ASSERT_EQ(result.exitStatus, 0);
    std::vector<std::filesystem::path> kept;
    // The damaged file is kept under a name starting with "exportProfiles.json.damaged-"; exactly
    // one such copy must exist, with the old content.
    for (const auto& entry : std::filesystem::directory_iterator(profilesFile().parent_path())) {
        if (entry.path().filename().string().starts_with("exportProfiles.json.damaged-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::readFile(kept[0]), damaged);
    EXPECT_EQ(result.standardError, "Le fichier « exportProfiles.json » était endommagé ; il a été conservé sous « " +
                                        kept[0].string() + " » avant d'être remplacé.\n");
    EXPECT_EQ(profiles().substr(0, 7), "[{\"id\":");
    EXPECT_NE(profiles().find("\"name\":\"Web\",\"format\":\"jxl\",\"quality\":100,\"isDefault\":false}]"),
              std::string::npos);
}

TEST_F(CliProgramTest, OutputsNeverReplaceSourcesOfTheirBatch) {
    const std::string samples = TESSVANE_SAMPLES_DIR;
    std::filesystem::copy_file(samples + "/landscape.jpg", m_work / "landscape.jpg");
    std::filesystem::copy_file(samples + "/landscape.png", m_work / "landscape.png");
    const std::string jpeg = test::readFile(m_work / "landscape.jpg");

    // The PNG's natural output name is the JPEG source, still to be read.
    ProcessResult result = run({"landscape.png", "landscape.jpg", "--output", ".", "--jobs", "1", "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
    EXPECT_EQ(test::readFile(m_work / "landscape.jpg"), jpeg);
    std::string work = m_work.path().string();
    // Writes each "/" of the folder path as "\/", as the JSON report does; at += 2 skips past the
    // backslash and slash just inserted.
    for (size_t at = 0; (at = work.find('/', at)) != std::string::npos; at += 2) work.insert(at, "\\");
    EXPECT_NE(result.standardOutput.find("\"destination\" : \"" + work + "\\/landscape-2.jpg"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("\"destination\" : \"" + work + "\\/landscape-3.jpg"), std::string::npos);

    // Same folder, same format: the re-encode goes beside the original.
    result = run({"landscape.jpg", "--output", "."});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(test::readFile(m_work / "landscape.jpg"), jpeg);
    EXPECT_NE(result.standardOutput.find("/landscape-2.jpg\n"), std::string::npos) << result.standardOutput;
}

TEST_F(CliProgramTest, OnlyRegularFilesAreReadAndNothingBlocks) {
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so both
    // must be refused before anything is read.
    ASSERT_EQ(::mkfifo((m_work / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(m_work / "folder.png");
    const ProcessResult result = run({"pipe.png", "folder.png", "/dev/zero", "--output", "out", "--json"});
    EXPECT_EQ(result.exitStatus, 1);
    // The message names only the base name "zero" while the path field keeps /dev/zero.
    EXPECT_EQ(result.standardOutput,
              "[\n  {\n    \"error\" : \"« pipe.png » n'est pas un fichier ordinaire (tube, périphérique ou socket).\",\n"
              "    \"originalSizeBytes\" : 0,\n    \"path\" : \"pipe.png\"\n  },\n"
              "  {\n    \"error\" : \"« folder.png » est un dossier, pas un fichier image.\",\n"
              "    \"originalSizeBytes\" : 0,\n    \"path\" : \"folder.png\"\n  },\n"
              "  {\n    \"error\" : \"« zero » n'est pas un fichier ordinaire (tube, périphérique ou socket).\",\n"
              "    \"originalSizeBytes\" : 0,\n    \"path\" : \"\\/dev\\/zero\"\n  }\n]\n");
}

// Long and non-UTF-8 names: the output is written and the JSON report
// still parses, giving back the original bytes through the usual
// surrogate-escape convention.
TEST_F(CliProgramTest, AwkwardNamesAreWrittenAndReportedAsParsableJson) {
    const std::string icon = test::readFile(std::string(TESSVANE_SAMPLES_DIR) + "/icon.png");
    const std::string longName = std::string(250, 'n') + ".png";  // the output name is 251 bytes
    const std::string latin1Name = "caf\xe9.png";
    // Its output name would be 256 bytes: the base name gives way, not the extension.
    const std::string tooLongName = std::string(251, 'b') + ".png";
    test::writeFile(m_work / longName, icon);
    test::writeFile(m_work / latin1Name, icon);
    test::writeFile(m_work / tooLongName, icon);
    ProcessResult result =
        run({longName, latin1Name, tooLongName, "--output", "out", "--format", "webp", "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
    EXPECT_TRUE(std::filesystem::exists(m_work / "out" / (std::string(250, 'n') + ".webp")));
    EXPECT_TRUE(std::filesystem::exists(m_work / "out" / (std::string(250, 'b') + ".webp")));
    EXPECT_TRUE(std::filesystem::exists(m_work / "out" / "caf\xe9.webp"));
    test::writeFile(m_work / "report.json", result.standardOutput);
    // Python loads the report and, through os.fsencode, turns each destination back into bytes; it
    // prints True only if every one names an existing file.
    const ProcessResult parsed = test::runProcess(
        {"/usr/bin/python3", "-c",
         "import json, os, sys; r = json.load(open(sys.argv[1]));"
         "print(all(os.path.exists(os.fsencode(x['destination'])) for x in r))",
         (m_work / "report.json").string()});
    EXPECT_EQ(parsed.standardOutput, "True\n") << parsed.standardError;
    EXPECT_EQ(result.standardError, "");  // progress is drawn on terminals only
}

// A full disk is named as such, so that the user knows what to free.
TEST_F(CliProgramTest, AFullDiskIsReportedAsSuch) {
    // A small private file system stands in for a full disk.
    if (test::runProcess({"/usr/bin/unshare", "-rm", "true"}).exitStatus != 0) {
        GTEST_SKIP() << "unprivileged mount namespaces are not available here";
    }
    std::filesystem::copy_file(std::string(TESSVANE_SAMPLES_DIR) + "/landscape.png", m_work / "landscape.png");
    std::filesystem::create_directory(m_work / "small");
    // unshare -rm runs as mapped root in new user and mount namespaces and mounts a 16 KiB tmpfs
    // over small. exec "$@" then starts the CLI with the remaining arguments, "sh" being $0.
    const ProcessResult result = test::runProcess(
        {"/usr/bin/unshare", "-rm", "sh", "-c", R"(mount -t tmpfs -o size=16k none small && exec "$@")", "sh",
         TESSVANE_CLI_PATH, "landscape.png", "--output", "small", "--format", "png"},
        cliEnvironment(), m_work.path());
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_EQ(result.standardOutput,
              "landscape.png : échec — Impossible d'enregistrer le fichier « landscape.png » : le disque est "
              "plein.\n\n1 fichier(s) traité(s), 1 échec(s).\n");
}

// A file whose estimated peak memory can never fit fails on its own with the
// out-of-memory text, before it is decoded; the rest of the batch goes on.
// The address-space limit is what a user's `ulimit -v` would set.
TEST_F(CliProgramTest, AFileTooLargeForTheMemoryFailsAloneWithoutTakingTheBatchDown) {
#if defined(TESSVANE_SANITIZED)
    GTEST_SKIP() << "a sanitized program cannot start under an address-space limit";
#endif
    // ulimit -v takes kibibytes, so this caps the address space near 3 GB; "$0" is the CLI path
    // and "$@" its arguments.
    const std::string script = "ulimit -v 3000000; exec \"$0\" \"$@\"";
    // The 16384 by 16384 fixture has 268,435,456 pixels and is expected to fail alone, while the
    // two small files, encoded with three jobs, still succeed.
    const ProcessResult result = test::runProcess(
        {"/bin/sh", "-c", script, TESSVANE_CLI_PATH, std::string(TESSVANE_FIXTURES_DIR) + "/flat-16384x16384.png",
         std::string(TESSVANE_SAMPLES_DIR) + "/icon.png", std::string(TESSVANE_SAMPLES_DIR) + "/landscape.jpg",
         "--output", (m_work / "out").string(), "--format", "jxl", "--jobs", "3"},
        {{"XDG_DATA_HOME", m_dataHome.path().string()}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt},
         {"LANG", "C.UTF-8"}});
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_NE(result.standardOutput.find("flat-16384x16384.png : échec — Mémoire insuffisante pour traiter l'image.\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_TRUE(std::filesystem::exists(m_work / "out" / "icon.jxl"));
    EXPECT_TRUE(std::filesystem::exists(m_work / "out" / "landscape.jxl"));
}

// Ctrl-C in the middle of a run: what finished is reported, the rest is
// marked as not processed, nothing partial is left and no output exists
// that the report does not name.
TEST_F(CliProgramTest, AnInterruptedRunReportsWhatFinished) {
    std::filesystem::create_directory(m_work / "in");
    const std::string sample = std::string(TESSVANE_SAMPLES_DIR) + "/landscape.png";
    std::vector<std::string> arguments;
    for (int i = 0; i < 150; ++i) {
        const auto path = m_work / "in" / ("p" + std::to_string(i) + ".png");
        // Hard links give 150 inputs without copying the sample.
        std::filesystem::create_hard_link(sample, path);
        arguments.push_back(path.string());
    }
    // Starts the run in the background, waits until out holds any entry, sends SIGINT and prints
    // the exit status; 130 is 128 plus SIGINT's number 2.
    std::string script =
        "\"$0\" \"$@\" --output out --format avif --jobs 2 >report.txt 2>/dev/null & pid=$!\n"
        "while [ -z \"$(ls out 2>/dev/null)\" ]; do sleep 0.02; done\n"
        "kill -INT $pid; wait $pid; echo $?\n";
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", script, TESSVANE_CLI_PATH});
    const ProcessResult shell = test::runProcess(arguments, {{"XDG_DATA_HOME", m_dataHome.path().string()}},
                                                 m_work.path());
    EXPECT_EQ(shell.standardOutput, "130\n");

    const std::string report = test::readFile(m_work / "report.txt");
    size_t written = 0;
    size_t notProcessed = 0;
    for (size_t start = 0, end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = report.substr(start, end - start);
        if (line.find(" : Non traité : le traitement a été interrompu.") != std::string::npos) ++notProcessed;
        // "→ " is four bytes in UTF-8, so the destination begins four bytes after the arrow; only
        // lines showing a "(-" size change are counted as written.
        const size_t arrow = line.rfind("→ ");
        if (arrow == std::string::npos || line.find("(-") == std::string::npos) continue;
        ++written;
        EXPECT_TRUE(std::filesystem::exists(line.substr(arrow + 4))) << line;
    }
    EXPECT_GE(written, 1u);
    EXPECT_GE(notProcessed, 1u);
    // Files not processed are counted apart from failures, so the processed count is 150 minus
    // them.
    EXPECT_NE(report.find(std::to_string(150 - notProcessed) + " fichier(s) traité(s), 0 échec(s), " +
                          std::to_string(notProcessed) + " non traité(s)."),
              std::string::npos)
        << report;
    size_t entries = 0;
    // Only finished .avif files remain in out, one for each written line of the report.
    for (const auto& entry : std::filesystem::directory_iterator(m_work / "out")) {
        EXPECT_EQ(entry.path().extension(), ".avif") << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, written);
}

// A second signal while the first is still being honoured ends the run at
// once, without a report: the user has said twice that they will not wait.
// The two signals differ, since two alike pending at once count as one.
TEST_F(CliProgramTest, ASecondSignalEndsTheRunAtOnce) {
#if defined(TESSVANE_SANITIZED)
    GTEST_SKIP() << "a sanitized program may still be decoding, where the first signal alone ends the run";
#endif
    // The icon is done first (one file at a time); a second later the
    // noise is past its decoding (where a stop is seen at once), even on a
    // machine busy with other tests, and in its HEIC encode, which takes
    // seconds and cannot be cut short, so the first signal alone would still
    // be waiting for it.
    std::string script =
        "pgmnoise 2400 2400 | pnmtopng >noise.png\n"
        "\"$0\" \"$1\" noise.png --output out --format heic --jobs 1 >report.txt 2>/dev/null & pid=$!\n"
        "while [ ! -e out/icon.heic ]; do sleep 0.01; done; sleep 1\n"
        "kill -INT $pid; kill -TERM $pid; wait $pid; echo $?\n";
    const ProcessResult shell = test::runProcess(
        {"/bin/sh", "-c", script, TESSVANE_CLI_PATH, std::string(TESSVANE_SAMPLES_DIR) + "/icon.png"},
        {{"XDG_DATA_HOME", m_dataHome.path().string()}}, m_work.path());
    // 143 is 128 plus SIGTERM's number 15, and no report was written.
    EXPECT_EQ(shell.standardOutput, "143\n") << shell.standardError;
    EXPECT_EQ(test::readFile(m_work / "report.txt"), "");
}

// On a terminal, standard error shows how far the run is and the line is
// gone before the report; standard output is the same report as without a
// terminal. `script` gives the program a real terminal for standard error.
TEST_F(CliProgramTest, ProgressIsDrawnOnATerminalOnlyAndErasedBeforeTheReport) {
    const std::string samples = TESSVANE_SAMPLES_DIR;
    const std::vector<std::string> files = {samples + "/landscape.png", samples + "/icon.png",
                                            samples + "/landscape.jpg"};
    // script runs the command through $SHELL -c, with the terminal as its
    // standard streams; the report goes to a file.
    std::string command = "\"" + std::string(TESSVANE_CLI_PATH) + "\"";
    // Each path is quoted, since script hands the whole command to a shell as one string.
    for (const std::string& file : files) command += " \"" + file + "\"";
    command += " --output out --jobs 1 >report.txt";
    // script -q stays quiet, -e returns the command's status and -c names the command; its
    // typescript goes to /dev/null.
    const std::vector<std::string> arguments = {"/usr/bin/script", "-qec", command, "/dev/null"};
    auto environment = cliEnvironment();
    // script runs the command through $SHELL, so a known shell is set.
    environment.emplace("SHELL", "/bin/sh");
    const ProcessResult terminal = test::runProcess(arguments, environment, m_work.path());
    ASSERT_EQ(terminal.exitStatus, 0) << terminal.standardError;
    const std::string drawn = terminal.standardOutput;  // what reached the terminal: the CLI's standard error
    // Drawn as files finish, with an estimate once one has.
    EXPECT_TRUE(std::regex_search(drawn, std::regex("\r[12]/3 fichiers · écoulé [0-9:]+ · reste environ [0-9:]+")))
        << drawn;
    EXPECT_NE(drawn.find("3/3 fichiers · écoulé"), std::string::npos) << drawn;
    ASSERT_GE(drawn.size(), 4u);
    // The last thing written is a carriage return and the ANSI erase-to-end-of-line sequence, so
    // no progress text stays on the terminal.
    EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\033[K") << drawn;  // erased, nothing after
    const std::string reportOnTerminal = test::readFile(m_work / "report.txt");

    // Without a terminal nothing goes to standard error and the report is the same text as the one
    // written under script.
    const ProcessResult piped = run({files[0], files[1], files[2], "--output", "out", "--jobs", "1"});
    ASSERT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(piped.standardError, "");
    EXPECT_EQ(piped.standardOutput, reportOnTerminal);
    EXPECT_NE(reportOnTerminal.find("3 fichier(s) traité(s), 0 échec(s)."), std::string::npos) << reportOnTerminal;
}

}  // namespace
}  // namespace tessvane::cli
