/*
 * Turns the batch's state into display strings: size badges and their help, quality help, image
 * counts, totals, progress and history subtitles. Every string goes through text(), which fills
 * the %@ placeholders of a localized string in order. Byte counts and dates use the interface
 * language as their locale, and French when none is chosen. A source size of zero is treated as 1
 * byte, so ratios never divide by zero.
 */
#include "app/core/BatchPresentation.h"

#include "app/core/BatchViewModel.h"
#include "app/core/QtBridge.h"
#include "common/Localization.h"
#include "common/Text.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tessvane::BatchPresentation {

namespace {

// The ICU locale of the interface language ("pt-BR" → "pt_BR"), French when
// none is chosen.
std::string interfaceLocale() {
    std::string name = Localization::language().value_or("fr");
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The rounded saving or growth, in percent.
int percentChange(std::int64_t originalBytes, std::int64_t outputBytes) {
    // Clamping to 1 avoids dividing by zero for an empty source. For 1000 → 750 bytes the ratio is
    // 0.75.
    const double ratio = static_cast<double>(outputBytes) / static_cast<double>(std::max<std::int64_t>(originalBytes, 1));
    // fabs makes growth positive too: 1000 → 1200 gives 20, and the sign is chosen in
    // signedPercent. lround rounds 12.5 up to 13.
    return static_cast<int>(std::lround(std::fabs(1.0 - ratio) * 100.0));
}

QString signedPercent(std::int64_t originalBytes, std::int64_t outputBytes) {
    const int percent = percentChange(originalBytes, outputBytes);
    // This uses the same clamp of the original to 1 as sizeSummary, so the badge and the row's
    // kind agree. An equal size shows as reduced by 0.
    return outputBytes <= std::max<std::int64_t>(originalBytes, 1) ? text("sign.reduced", {QString::number(percent)})
                                                                  : text("sign.increased", {QString::number(percent)});
}

}  // namespace

QString text(std::string_view key, std::initializer_list<QString> arguments) {
    std::vector<std::string> values;
    for (const QString& argument : arguments) values.push_back(toStdString(argument));
    // The tables carry these texts; a key missing from all of them shows
    // as the key, which a test keeps from happening.
    std::string result = Localization::string(key);
    // Placeholders are filled left to right. The search resumes after each inserted value, so a
    // value that itself contains "%@" is not replaced again.
    std::size_t from = 0;
    for (const std::string& value : values) {
        const std::size_t at = result.find("%@", from);
        // Extra arguments are dropped once the placeholders run out. Placeholders with no argument
        // stay as "%@".
        if (at == std::string::npos) break;
        result.replace(at, 2, value);
        from = at + value.size();
    }
    return toQString(result);
}

QString byteCount(std::int64_t bytes) {
    // The c_str pointer comes from a temporary that lives until the end of this statement, which
    // covers the call.
    return toQString(formatByteCount(bytes, interfaceLocale().c_str()));
}

bool isPassedThrough(const ImportedImage& image, ImageFormat outputFormat) {
    // An animated source kept in its own format counts as passed through, and its row shows as
    // uncompressed.
    return image.isAnimated() && image.originalFormat() == outputFormat;
}

SizeSummary sizeSummary(const ImportedImage& image, ImageFormat outputFormat) {
    SizeSummary summary;
    const EncodeState& state = image.encodeState();
    // Only a ready state goes on to the size. Idle shows a dash, encoding shows no text, and
    // failed puts the engine's message in the help.
    switch (state.kind()) {
    case EncodeState::Kind::idle:
        summary.badgeText = text("common.dash");
        return summary;
    case EncodeState::Kind::encoding:
        summary.kind = SizeSummary::Kind::encoding;
        return summary;
    case EncodeState::Kind::failed:
        summary.kind = SizeSummary::Kind::failed;
        summary.badgeText = text("row.encodeFailedShort");
        summary.help = state.message();
        return summary;
    case EncodeState::Kind::ready:
        break;
    }
    summary.sizeText = byteCount(state.sizeBytes());
    if (isPassedThrough(image, outputFormat)) {
        summary.kind = SizeSummary::Kind::uncompressed;
        summary.badgeText = text("row.uncompressed");
        summary.help = text("row.passthroughHelp");
        return summary;
    }
    // An output of exactly the source size counts as reduced by 0.
    const std::int64_t original = std::max<std::int64_t>(image.originalSizeBytes(), 1);
    const bool reduced = state.sizeBytes() <= original;
    summary.kind = reduced ? SizeSummary::Kind::reduced : SizeSummary::Kind::increased;
    summary.badgeText = signedPercent(image.originalSizeBytes(), state.sizeBytes());
    summary.help = text(reduced ? "row.sizeReducedHelp" : "row.sizeIncreasedHelp");
    return summary;
}

QString qualityIndicatorHelp(const ImportedImage& image, ImageFormat outputFormat) {
    if (isPassedThrough(image, outputFormat)) return text("row.qualityPassthroughHelp");
    return text(image.qualityOverride() ? "row.qualityCustomHelp" : "row.qualityGlobalHelp");
}

// A per-image override wins over the global quality.
double effectiveQuality(const ImportedImage& image, double globalQuality) {
    return image.qualityOverride().value_or(globalQuality);
}

QString imageCountText(int count) {
    // Only exactly 1 takes the singular form; 0 uses the plural form.
    return text(count == 1 ? "controls.importedCountSingularFormat" : "controls.importedCountFormat",
                {QString::number(count)});
}

QString totalsText(const BatchViewModel& workspace) {
    std::int64_t original = 0;
    std::int64_t output = 0;
    bool any = false;
    // Only ready images enter both sums, so rows that are still encoding or have failed do not
    // skew the percentage. When none is ready, the result is an empty string.
    for (const ImportedImagePtr& image : workspace.images()) {
        if (image->encodeState().kind() != EncodeState::Kind::ready) continue;
        original += image->originalSizeBytes();
        output += image->encodeState().sizeBytes();
        any = true;
    }
    if (!any) return {};
    return text("controls.totalFormat", {byteCount(original), byteCount(output), signedPercent(original, output)});
}

QString progressText(const BatchViewModel& workspace) {
    // For example, "3" completed of "10" images.
    return text("progress.format", {QString::number(workspace.encodingCompletedCount()),
                                    QString::number(static_cast<int>(workspace.images().size()))});
}

bool canExportAll(const BatchViewModel& workspace) {
    // Export needs at least one image, no encoding running and no recompute pending.
    return !workspace.images().empty() && !workspace.isEncoding() && !workspace.hasPendingRecompute();
}

QString historySubtitle(const ExportRecord& record) {
    // The date is converted to milliseconds since the epoch for QDateTime, then written in the
    // interface locale's short format.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.date.time_since_epoch()).count();
    const QLocale locale(QString::fromStdString(interfaceLocale()));
    const QString date = locale.toString(QDateTime::fromMSecsSinceEpoch(milliseconds), QLocale::ShortFormat);
    return text("history.rowSubtitleFormat",
                {toQString(displayName(record.format)), byteCount(record.sizeBytes), date});
}

}  // namespace tessvane::BatchPresentation
