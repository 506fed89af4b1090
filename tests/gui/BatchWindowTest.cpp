/*
 * Drives the batch window through its widgets in French, checking that dropped files become rows
 * or failure rows, that progress, badges and sizes show, that quality changes from the slider,
 * menus and per-image editor reach the model, and that export, history, undo, alerts, profiles and
 * the comparison dialog behave as a user would see them. The WindowTest fixture supplies the
 * window, the model, an encoder whose gate can be closed and whose starts are counted, and helpers
 * for dropping files. Most steps spin the event loop until a condition holds, because rows and
 * encodes appear asynchronously.
 */
#include "GuiTestSupport.h"

#include "app/core/BatchPresentation.h"
#include "app/core/QtBridge.h"
#include "app/gui/ComparisonDialog.h"
#include "app/gui/FailureRow.h"
#include "app/gui/HistoryPanel.h"
#include "common/Localization.h"
#include "storage/ExportProfile.h"

#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace tessvane {
namespace {

using namespace std::chrono_literals;

class BatchWindowTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The language is set after the base setup, so every string compared below is the French
        // one.
        Localization::setLanguage("fr");
    }

    std::vector<FailureRow*> failureRows() const {
        // Gathered afresh on each call, so spinUntil can poll the count as failure rows appear and
        // go.
        const QList<FailureRow*> found = m_window->failureList()->findChildren<FailureRow*>();
        return {found.begin(), found.end()};
    }
    std::vector<QWidget*> historyRows() const {
        std::vector<QWidget*> rows;
        // History rows are recognised only by their object name historyRow.
        for (QWidget* widget : m_window->historyPanel()->findChildren<QWidget*>(QStringLiteral("historyRow"))) {
            rows.push_back(widget);
        }
        return rows;
    }
};

TEST_F(BatchWindowTest, DroppedFilesBecomeRowsInDropOrderAndShowTheirEncodedSizes) {
    openWindow(options());
    EXPECT_EQ(window().pages()->currentIndex(), 0);  // the empty drop area
    EXPECT_FALSE(window().exportAllButton()->isEnabled());

    std::filesystem::create_directories(m_dir / "folder");
    const std::vector<std::filesystem::path> dropped = {
        copySample("icon.png", "b.png"), copySample("landscape.webp", "a.webp"), m_dir / "folder",
        copySample("landscape.jpg", "c.jpg"), writeBytes("notes.txt", "pas une image")};
    // Closing the gate holds encodes back, so rows can be seen in their encoding state before any
    // size is known.
    m_encoder.closeGate();
    ASSERT_TRUE(dropPaths(dropped));
    // Of the five paths, the three images become rows and the empty folder and the text file
    // become failure rows.
    ASSERT_TRUE(test::spinUntil([&] { return window().rows().size() == 3 && failureRows().size() == 2; }));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.png", "a.webp", "c.jpg"}));
    EXPECT_EQ(window().pages()->currentIndex(), 1);
    // Encoding: a busy indicator per row, and no export yet.
    EXPECT_TRUE(window().rows()[0]->encodingIndicator()->isVisible());
    EXPECT_FALSE(window().exportAllButton()->isEnabled());
    EXPECT_FALSE(window().exportAllAction()->isEnabled());
    EXPECT_EQ(failureRows()[1]->messageLabel()->text(), QStringLiteral("Impossible de décoder l'image source."));

    m_encoder.openGate();
    ASSERT_TRUE(settle(model()));
    // The badge is a sign (the minus sign U+2212 or a plus), digits, a space and a percent sign,
    // as in −42 %.
    const QRegularExpression badge(QStringLiteral("^[−+]\\d+ %$"));
    for (ImageRow* row : window().rows()) {
        EXPECT_FALSE(row->encodingIndicator()->isVisible());
        EXPECT_TRUE(badge.match(row->badgeLabel()->text()).hasMatch()) << row->badgeLabel()->text().toStdString();
        const qint64 size = row->image()->encodeState().sizeBytes();
        // The size label must be the arrow followed by the formatted size of the row's own encode
        // result.
        EXPECT_EQ(row->sizeLabel()->text(), QStringLiteral("→ ") + BatchPresentation::byteCount(size));
    }
    EXPECT_EQ(window().countLabel()->text(), QStringLiteral("3 images"));
    EXPECT_EQ(window().progressLabel()->text(), QStringLiteral("3 sur 3"));
    EXPECT_EQ(window().progressBar()->value(), 3);
    EXPECT_TRUE(window().totalsLabel()->text().contains(QStringLiteral("→")));
    EXPECT_TRUE(window().exportAllButton()->isEnabled());

    // A drop with no file in it is refused.
    QMimeData text;
    text.setText(QStringLiteral("bonjour"));
    // A text-only drag with no file in it is offered on drag-enter; the window must leave it
    // unaccepted.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(BatchWindowTest, FailuresCanBeRetriedAndDismissedAndRowsRemoved) {
    openWindow(options());
    // later.png does not exist at drop time, so it fails; it is created before the retry so the
    // retry succeeds.
    const auto missing = m_dir / "later.png";
    ASSERT_TRUE(dropPaths({missing, writeBytes("notes.txt", "x"), copySample("icon.png", "keep.png"),
                           copySample("icon.png", "gone.png")}));
    ASSERT_TRUE(test::spinUntil([&] { return failureRows().size() == 2 && window().rows().size() == 2; }));

    // The second failure row is the text file's; dismissing it leaves only the missing file's
    // failure.
    failureRows()[1]->dismissButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return failureRows().size() == 1; }));
    copySample("icon.png", "later.png");
    failureRows()[0]->retryButton()->click();
    // A successful retry appends the image after the existing rows, which the order check below
    // relies on.
    ASSERT_TRUE(test::spinUntil([&] { return failureRows().empty() && window().rows().size() == 3; }));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"keep.png", "gone.png", "later.png"}));

    window().rows()[1]->removeButton()->click();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"keep.png", "later.png"}));
    // Delete removes the selected rows.
    window().imageList()->setFocus();
    // After the removal above, item 1 is later.png.
    window().imageList()->item(1)->setSelected(true);
    QTest::keyClick(window().imageList(), Qt::Key_Delete);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"keep.png"}));
}

TEST_F(BatchWindowTest, AQualityDragReencodesOnceOnReleaseAndTheMenusStepTheQuality) {
    openWindow(options());
    ASSERT_TRUE(dropPaths({copySample("icon.png", "one.png"), copySample("screenshot.png", "two.png")}));
    ASSERT_TRUE(test::spinUntil([&] { return window().rows().size() == 2; }));
    ASSERT_TRUE(settle(model()));
    const int before = m_encoder.started();

    QSlider* slider = window().qualitySlider();
    slider->setSliderDown(true);  // what pressing the handle does
    // Eighteen positions from 74 down to 40, none of which may start an encode while the handle is
    // held.
    for (int value = 74; value >= 40; value -= 2) slider->setSliderPosition(value);
    test::spinFor(600ms);
    EXPECT_EQ(m_encoder.started(), before);  // nothing while dragging
    EXPECT_TRUE(model().hasPendingRecompute());
    EXPECT_FALSE(window().exportAllButton()->isEnabled());
    slider->setSliderDown(false);
    // Release must start exactly one encode per image, two in all, however many positions were
    // passed.
    ASSERT_TRUE(test::spinUntil([&] { return m_encoder.started() == before + 2; }));
    ASSERT_TRUE(settle(model()));
    // Waiting again after settling shows that no late encodes follow from the earlier positions.
    test::spinFor(400ms);
    EXPECT_EQ(m_encoder.started(), before + 2);
    EXPECT_EQ(model().quality(), 40);
    EXPECT_EQ(window().qualityLabel()->text(), QStringLiteral("Qualité : 40"));

    // The menu commands, by their shortcuts: ±5, within 1…100.
    window().activateWindow();
    // Ctrl+= raises and Ctrl+- lowers by 5: 40 becomes 45, then 35 after two decreases, and the
    // slider follows the model.
    QTest::keyClick(&window(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(model().quality(), 45);
    QTest::keyClick(&window(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&window(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(model().quality(), 35);
    EXPECT_EQ(slider->value(), 35);
    model().setQuality(98);
    // Stepping clamps: 98 + 5 stops at 100, and 3 - 5 stops at 1.
    window().increaseQualityAction()->trigger();
    EXPECT_EQ(model().quality(), 100);
    model().setQuality(3);
    window().decreaseQualityAction()->trigger();
    EXPECT_EQ(model().quality(), 1);
}

TEST_F(BatchWindowTest, AnImagesOwnQualityIsSetInItsEditorAndReverted) {
    openWindow(options());
    ASSERT_TRUE(dropPaths({copySample("icon.png", "one.png")}));
    ASSERT_TRUE(test::spinUntil([&] { return window().rows().size() == 1; }));
    ImageRow* row = window().rows()[0];
    // Without an override the button shows the global quality, and its tooltip says it follows it.
    EXPECT_EQ(row->qualityButton()->text(), QStringLiteral("q 75"));
    EXPECT_EQ(row->qualityButton()->toolTip(), QStringLiteral("Suit la qualité globale"));

    row->qualityButton()->click();
    auto* editor = row->findChild<QualityEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->revertButton()->isEnabled());
    editor->slider()->setSliderDown(true);
    editor->slider()->setSliderPosition(50);
    editor->slider()->setSliderPosition(40);
    EXPECT_FALSE(row->image()->qualityOverride());  // committed on release only
    editor->slider()->setSliderDown(false);
    EXPECT_EQ(row->image()->qualityOverride(), 40);
    EXPECT_EQ(row->qualityButton()->text(), QStringLiteral("q 40 ✎"));
    EXPECT_EQ(row->qualityButton()->toolTip(), QStringLiteral("Qualité propre à cette image"));
    // The revert button names the global quality it returns to.
    EXPECT_EQ(editor->revertButton()->text(), QStringLiteral("Revenir à la qualité globale (75)"));

    editor->revertButton()->click();
    EXPECT_FALSE(row->image()->qualityOverride());
    EXPECT_EQ(row->qualityButton()->text(), QStringLiteral("q 75"));
}

TEST_F(BatchWindowTest, ExportAllWritesTheFilesListsThemInTheHistoryAndUndoes) {
    openWindow(options());
    ASSERT_TRUE(dropPaths({copySample("icon.png", "one.png"), copySample("landscape.png", "two.png")}));
    ASSERT_TRUE(test::spinUntil([&] { return window().rows().size() == 2; }));
    ASSERT_TRUE(settle(model()));
    window().historyAction()->trigger();
    EXPECT_TRUE(window().historyDock()->isVisible());
    EXPECT_TRUE(window().historyPanel()->emptyLabel()->isVisible());

    const auto out = m_dir / "out";
    std::filesystem::create_directories(out);
    // Two rounds export to the same folder; each adds two history rows, so the panel holds 2 and
    // then 4.
    for (int round = 0; round < 2; ++round) {
        window().exportAllAction()->trigger();
        QFileDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(m_dir.path().string()));
        // The dialog is pointed at the test directory and the out folder selected before
        // accepting.
        dialog->selectFile(QString::fromStdString(out.string()));
        static_cast<QDialog*>(dialog)->accept();  // what the dialog's button does
        ASSERT_TRUE(test::spinUntil([&] { return historyRows().size() == static_cast<std::size_t>(2 * (round + 1)); }));
    }
    EXPECT_TRUE(std::filesystem::exists(out / "one.jpg"));
    EXPECT_TRUE(std::filesystem::exists(out / "two.jpg"));
    EXPECT_FALSE(window().historyPanel()->emptyLabel()->isVisible());
    // The first round's files were written over by the second: marked, and
    // their undo only forgets them.
    const auto rows = historyRows();
    int marked = 0;
    for (QWidget* row : rows) marked += row->findChild<QLabel*>(QStringLiteral("supersededMark")) != nullptr;
    EXPECT_EQ(marked, 2);
    QToolButton* undoNewest = rows[0]->findChild<QToolButton*>(QStringLiteral("undoButton"));
    EXPECT_EQ(undoNewest->toolTip(), QStringLiteral("Annuler cet export (supprime le fichier exporté)"));
    // The newest row's first label is kept only to name the file if the check below fails.
    const std::string newest = toStdString(rows[0]->findChildren<QLabel*>()[0]->text());
    undoNewest->click();
    ASSERT_TRUE(test::spinUntil([&] { return historyRows().size() == 3; }));
    // Undoing the newest entry leaves exactly one of the two files and three history rows.
    EXPECT_EQ(std::filesystem::exists(out / "one.jpg") + std::filesystem::exists(out / "two.jpg"), 1) << newest;

    window().historyPanel()->clearButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return historyRows().empty(); }));
    EXPECT_TRUE(window().historyPanel()->emptyLabel()->isVisible());
}

TEST_F(BatchWindowTest, AnExportErrorShowsAsAnAlertUntilDismissed) {
    openWindow(options());
    // The error is set on the model directly; the window must show it as a message box with the
    // same text.
    model().setExportError(QStringLiteral("Impossible de supprimer « one.jpg »."));
    ASSERT_TRUE(test::spinUntil([&] { return window().exportAlert() && window().exportAlert()->isVisible(); }));
    EXPECT_EQ(window().exportAlert()->windowTitle(), QStringLiteral("Échec de l'export"));
    EXPECT_EQ(window().exportAlert()->text(), QStringLiteral("Impossible de supprimer « one.jpg »."));
    window().exportAlert()->button(QMessageBox::Ok)->click();
    // Pressing OK must clear the model's error, polled until it does.
    ASSERT_TRUE(test::spinUntil([&] { return !model().exportError(); }));
}

TEST_F(BatchWindowTest, ProfilesAreListedCheckedAndApplied) {
    openWindow(options());
    QMenu* menu = window().profileButton()->menu();
    // With no profiles the menu holds one disabled placeholder.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Aucun profil"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(window().profileButton()->text(), QStringLiteral("Aucun profil appliqué"));

    model().upsertExportProfile(ExportProfile{Uuid::random(), "Web", ImageFormat::webp, 62, std::nullopt});
    model().upsertExportProfile(ExportProfile{Uuid::random(), "Archive", ImageFormat::jxl, 90, std::nullopt});
    // The placeholder gives way to the two profiles, listed in the order they were added.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Web"));
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    // Applying a profile sets the button text, checks only that profile, and takes format and
    // quality from it.
    menu->actions()[0]->trigger();
    EXPECT_EQ(window().profileButton()->text(), QStringLiteral("Web"));
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_FALSE(menu->actions()[1]->isChecked());
    EXPECT_EQ(window().formatPicker()->currentText(), QStringLiteral("WebP"));
    EXPECT_EQ(window().qualityLabel()->text(), QStringLiteral("Qualité : 62"));
}

TEST_F(BatchWindowTest, DoubleClickingARowComparesBeforeAndAfter) {
    openWindow(options());
    ASSERT_TRUE(dropPaths({copySample("landscape.png", "view.png")}));
    ASSERT_TRUE(test::spinUntil([&] { return window().rows().size() == 1; }));
    ASSERT_TRUE(settle(model()));
    QTest::mouseDClick(window().rows()[0], Qt::LeftButton);
    ComparisonDialog* dialog = window().findChild<ComparisonDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The dialog loads its images asynchronously, so isLoaded is polled before the previews are
    // read.
    ASSERT_TRUE(test::spinUntil([&] { return dialog->isLoaded(); }));
    // Previews are scaled so their longest side stays within kPreviewPixelSize, and before and
    // after share one size.
    EXPECT_LE(std::max(dialog->view()->before().width(), dialog->view()->before().height()),
              ComparisonDialog::kPreviewPixelSize);
    EXPECT_EQ(dialog->view()->before().size(), dialog->view()->after().size());
    EXPECT_TRUE(dialog->sizesLabel()->text().startsWith(QStringLiteral("Original ")));

    // Dragging moves the divider; a click zooms to 100 % and back.
    QWidget* view = dialog->view();
    // A drag from the centre to a quarter of the width moves the divider, a fraction of the width,
    // below 0.5.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
    QTest::mouseMove(view, QPoint(view->width() / 4, view->height() / 2));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() / 4, view->height() / 2));
    EXPECT_LT(dialog->view()->dividerPosition(), 0.5);
    // A plain click at the centre toggles zoom, and a second click undoes it.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_TRUE(dialog->view()->isZoomed());
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_FALSE(dialog->view()->isZoomed());
}

}  // namespace
}  // namespace tessvane
