#include "app/HttpTestSupport.h"
#include "engine/decode/ImageDecoder.h"

namespace tessvane {
namespace {

using test::await;

const std::string kProtectedFormat =
    "Le fichier « %@ » n'a pas été remplacé : c'est une image source à préserver.";

std::string protectedText(const std::string& name) {
    std::string text = kProtectedFormat;
    return text.replace(text.find("%@"), 2, name);
}

class AppWritersTest : public test::LocalAPITest {
protected:
    void SetUp() override {
        LocalAPITest::SetUp();
        startAPI();
    }
    std::string idOf(const ImportedImagePtr& image) const {
        return image->id().toString(QUuid::WithoutBraces).toStdString();
    }
    Json exportTo(const ImportedImagePtr& image, const std::filesystem::path& path) {
        return api("POST", "/v1/images/" + idOf(image) + "/export", R"({"path":")" + path.string() + R"("})")
            .json();
    }
};

// The single export writes where it is told, except over a file the
// workspace still holds as a source: its own or another image's.
TEST_F(AppWritersTest, ASingleExportNeverReplacesAWorkspaceSource) {
    const auto a = copySample("landscape.jpg", "a.jpg");
    const auto b = copySample("icon.png", "b.png");
    const std::string aBytes = test::readFile(a);
    const std::string bBytes = test::readFile(b);
    await(m_model->importFiles({a, b}));
    ASSERT_EQ(m_model->images().size(), 2u);
    const ImportedImagePtr first = m_model->images()[0];

    for (const auto& [target, name] :
         {std::pair{a, "a.jpg"}, std::pair{b, "b.png"}, std::pair{m_dir / "." / "a.jpg", "a.jpg"}}) {
        const Json answer = exportTo(first, target);
        EXPECT_FALSE(answer.contains("destination")) << answer.dump();
        EXPECT_EQ(answer.value("error", ""), protectedText(name)) << target;
    }
    EXPECT_EQ(test::readFile(a), aBytes);
    EXPECT_EQ(test::readFile(b), bBytes);
    EXPECT_TRUE(m_model->exportHistory().empty());

    // Another name is written; and once b leaves the workspace, its file is
    // the user's to replace.
    EXPECT_EQ(exportTo(first, m_dir / "copy.jpg").value("destination", ""), (m_dir / "copy.jpg").string());
    EXPECT_EQ(api("DELETE", "/v1/images/" + idOf(m_model->images()[1])).status, 200);
    EXPECT_EQ(exportTo(first, b).value("destination", ""), b.string());
    EXPECT_EQ(detectImageFormat(b), ImageFormat::jpeg);
}

}  // namespace
}  // namespace tessvane
