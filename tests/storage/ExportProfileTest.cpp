/*
 * Tests the storage of export profiles and the rules built on it. It checks the JSON written for a
 * list and read back, and how damaged files read. It checks how ExportProfileResolver picks a
 * format, quality and folder from explicit values and stored profiles. It also covers the two
 * upsert rules, deletion, and the parsing of quality values and format names. Fixture tests run on
 * test::StorageTest, whose readDocument and writeDocument reach the stored files directly.
 */
#include "storage/ExportProfile.h"
#include "storage/ExportProfileResolver.h"
#include "common/Localization.h"
#include "storage/StorageTestSupport.h"

namespace tessvane {
namespace {

using ExportProfileTest = test::StorageTest;

// Each call gets a fresh random id, so two profiles with equal fields still differ by identity.
ExportProfile profile(const std::string& name, ImageFormat format, double quality,
                      std::optional<std::filesystem::path> folder = std::nullopt, bool isDefault = false) {
    return ExportProfile{Uuid::random(), name, format, quality, std::move(folder), isDefault};
}

// Profile names in list order, for compact comparisons.
std::vector<std::string> names(const std::vector<ExportProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.name);
    return out;
}

TEST_F(ExportProfileTest, StoredJsonHasTheDocumentedKeysAndRoundTrips) {
    // Both profiles share one fixed id so the expected JSON is known in advance; the id is written
    // in upper case.
    const auto id = *Uuid::parse("0da49d8c-cb9f-4587-8321-7c137df5eeee");
    const std::vector<ExportProfile> profiles = {
        {id, "Web", ImageFormat::webp, 80, std::filesystem::path("/srv/mes images"), true},
        {id, "Print", ImageFormat::jxl, 72.5, std::nullopt, false},
    };
    saveExportProfiles(profiles);
    // Keys come in a fixed order, the folder is stored as a percent-encoded file URL with a
    // trailing slash, and a profile with no folder leaves that key out entirely.
    EXPECT_EQ(readDocument("exportProfiles.json"),
              R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"Web","format":"webp","quality":80,)"
              R"("destinationFolder":"file:\/\/\/srv\/mes%20images\/","isDefault":true},)"
              R"({"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"Print","format":"jxl","quality":72.5,)"
              R"("isDefault":false}])");
    EXPECT_EQ(loadExportProfiles(), profiles);
}

TEST_F(ExportProfileTest, OptionalKeysMayBeAbsentButADamagedListReadsAsEmpty) {
    writeDocument("exportProfiles.json",
                  R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"A","format":"png","quality":50}])");
    const auto loaded = loadExportProfiles();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_FALSE(loaded[0].isDefault);
    EXPECT_FALSE(loaded[0].destinationFolder);

    // Any single bad entry empties the whole list. The cases are an unknown format name (jpg) in
    // the second entry, an unparsable id, a missing quality, a quality given as a string, a folder
    // URL that is not a file URL, a folder containing NUL, and truncated JSON.
    const char* damaged[] = {
        R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"A","format":"png","quality":50},)"
        R"({"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEF","name":"B","format":"jpg","quality":50}])",
        R"([{"id":"not-a-uuid","name":"A","format":"png","quality":50}])",
        R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"A","format":"png"}])",
        R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"A","format":"png","quality":"50"}])",
        R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"A","format":"png","quality":5,)"
        R"("destinationFolder":"https:\/\/example.org\/"}])",
        // A folder with a NUL could never be saved back in readable form.
        R"([{"id":"0DA49D8C-CB9F-4587-8321-7C137DF5EEEE","name":"A","format":"png","quality":5,)"
        R"("destinationFolder":"file:\/\/\/a\u0000b\/"}])",
        "[{",
    };
    for (const char* text : damaged) {
        writeDocument("exportProfiles.json", text);
        EXPECT_TRUE(loadExportProfiles().empty()) << text;
    }
    // The next save replaces the damaged file.
    saveExportProfiles({profile("C", ImageFormat::avif, 40)});
    EXPECT_EQ(names(loadExportProfiles()), std::vector<std::string>{"C"});
}

TEST_F(ExportProfileTest, ResolverPrefersExplicitValuesThenTheNamedThenTheDefaultProfile) {
    // With nothing given and no profiles stored, the result is JPEG at quality 75 with no output
    // folder.
    Localization::setLanguage(std::nullopt);
    EXPECT_EQ(ExportProfileResolver::resolve(std::nullopt, std::nullopt, std::nullopt, std::nullopt).format,
              ImageFormat::jpeg);
    const auto none = ExportProfileResolver::resolve(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.quality, 75);
    EXPECT_FALSE(none.outputDirectory);

    // With Web stored as the default, an empty request takes all three of its values.
    saveExportProfiles({profile("Print", ImageFormat::png, 85),
                        profile("Web", ImageFormat::webp, 70, "/srv/web", true)});
    const auto byDefault = ExportProfileResolver::resolve(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(byDefault.format, ImageFormat::webp);
    EXPECT_EQ(byDefault.quality, 70);
    EXPECT_EQ(byDefault.outputDirectory, std::filesystem::path("/srv/web"));

    // The name matches without regard to case. The explicit 60 overrides Print's 85, and since
    // Print has no folder, none is returned even though the default profile has one.
    const auto named = ExportProfileResolver::resolve("print", 60, std::nullopt, std::nullopt);
    EXPECT_EQ(named.format, ImageFormat::png);
    EXPECT_EQ(named.quality, 60);
    EXPECT_FALSE(named.outputDirectory);

    // An explicit format and folder override those of the matched Web profile.
    const auto explicitFolder =
        ExportProfileResolver::resolve("WEB", std::nullopt, ImageFormat::jxl, std::filesystem::path("/x"));
    EXPECT_EQ(explicitFolder.format, ImageFormat::jxl);
    EXPECT_EQ(explicitFolder.outputDirectory, std::filesystem::path("/x"));

    // An unknown name throws ProfileNotFoundError with the French message.
    try {
        ExportProfileResolver::resolve("Archive", std::nullopt, std::nullopt, std::nullopt);
        FAIL() << "expected ProfileNotFoundError";
    } catch (const ProfileNotFoundError& error) {
        EXPECT_EQ(error.localizedDescription(), "Profil introuvable : Archive");
    }
    // Names are matched as typed: blanks are not trimmed.
    EXPECT_THROW(ExportProfileResolver::resolve(" Web", std::nullopt, std::nullopt, std::nullopt),
                 ProfileNotFoundError);
}

TEST_F(ExportProfileTest, UpsertKeepsNamesUniqueAndOneDefault) {
    const auto web = profile("Web", ImageFormat::webp, 80, std::nullopt, true);
    const auto print = profile("Print", ImageFormat::png, 90);
    const auto archive = profile("Archive", ImageFormat::jxl, 95);
    const std::vector<ExportProfile> base = {web, print, archive};

    // A new profile whose trimmed name matches replaces that profile in place.
    const auto incoming = profile("  web \n", ImageFormat::avif, 50);
    // The match compares trimmed names without regard to case; the incoming profile, id and
    // untrimmed name included, takes the matched profile's slot.
    auto list = upsertExportProfile(base, incoming);
    EXPECT_EQ(names(list), (std::vector<std::string>{"  web \n", "Print", "Archive"}));
    EXPECT_EQ(list[0].id, incoming.id);

    // Renaming Print to "archive" removes the other Archive.
    auto renamed = print;
    renamed.name = "ARCHIVE";
    // Renaming a profile to another profile's name drops that other profile, so the list shrinks
    // to two.
    list = upsertExportProfile(base, renamed);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Web", "ARCHIVE"}));

    // A new default clears the previous one; a non-default leaves it alone.
    list = upsertExportProfile(base, profile("New", ImageFormat::png, 10, std::nullopt, true));
    EXPECT_EQ(names(list).back(), "New");
    EXPECT_FALSE(list[0].isDefault);
    list = upsertExportProfile(base, profile("Other", ImageFormat::png, 10));
    EXPECT_TRUE(list[0].isDefault);

    // Deletion is by identity only.
    auto lookalike = archive;
    lookalike.id = Uuid::random();
    // A copy with a new id removes nothing, since deletion matches ids, not names.
    EXPECT_EQ(deleteExportProfile(base, lookalike).size(), 3u);
    EXPECT_EQ(names(deleteExportProfile(base, archive)), (std::vector<std::string>{"Web", "Print"}));
}

// The command line's rule touches only the profile of that name, even in a
// hand-edited list with two defaults and a duplicate name.
TEST_F(ExportProfileTest, NameBasedUpsertKeepsIdentityAndLeavesOthersAlone) {
    const auto web = profile("Web", ImageFormat::webp, 80, std::nullopt, true);
    const auto twin = profile("WEB", ImageFormat::png, 60);
    const auto print = profile("Print", ImageFormat::png, 90, std::nullopt, true);
    const std::vector<ExportProfile> base = {web, twin, print};

    // The name-based rule keeps the first match's id and default flag, replaces its other fields,
    // and leaves the case-variant twin and the second default untouched.
    auto list = upsertExportProfileByName(base, profile("web", ImageFormat::jxl, 72.5));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, web.id);
    EXPECT_EQ(list[0].name, "web");
    EXPECT_EQ(list[0].format, ImageFormat::jxl);
    EXPECT_TRUE(list[0].isDefault);
    EXPECT_EQ(list[1], twin);
    EXPECT_EQ(list[2], print);

    const auto fresh = profile("Archive", ImageFormat::avif, 40, std::nullopt, true);
    // A new name is appended with its default flag cleared, so both existing defaults stay as they
    // were.
    list = upsertExportProfileByName(base, fresh);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].id, fresh.id);
    EXPECT_FALSE(list[3].isDefault);
    EXPECT_TRUE(list[0].isDefault && list[2].isDefault);
}

TEST(ExportProfile, QualityAndFormatNamesAreReadOneWayEverywhere) {
    // A quality is valid only within 1 to 100 inclusive; NaN is invalid.
    for (const double quality : {1.0, 50.5, 100.0}) EXPECT_TRUE(isValidQuality(quality)) << quality;
    for (const double quality : {0.999, 100.001, -1.0, std::nan("")}) EXPECT_FALSE(isValidQuality(quality)) << quality;

    // Exact spelling rejects JXL, which anyCase accepts along with WebP; jpg, gif, an empty name
    // and a name with a trailing space are rejected even with anyCase.
    EXPECT_EQ(formatNamed("jxl", FormatNameSpelling::exact), ImageFormat::jxl);
    EXPECT_EQ(formatNamed("JXL", FormatNameSpelling::exact), std::nullopt);
    EXPECT_EQ(formatNamed("JXL", FormatNameSpelling::anyCase), ImageFormat::jxl);
    EXPECT_EQ(formatNamed("WebP", FormatNameSpelling::anyCase), ImageFormat::webp);
    for (const char* other : {"jpg", "gif", "", "png "}) {
        EXPECT_EQ(formatNamed(other, FormatNameSpelling::anyCase), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace tessvane
