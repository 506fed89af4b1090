#pragma once

// moc never sees this header; it holds no QObject.
#include "app/core/ImportedImage.h"
#include "engine/ImageFormat.h"
#include "storage/ExportRecord.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tessvane {

class BatchViewModel;

// What the window shows of the workspace, worked out here, without widgets,
// so that the views only place it and the rules are tested on their own.
namespace BatchPresentation {

// The interface text of a key, each "%@" replaced by the next argument.
QString text(std::string_view key, std::initializer_list<QString> arguments = {});

// A byte count as the interface language writes it ("1,2 Mo", "1.2 MB").
QString byteCount(std::int64_t bytes);

// Whether the image goes out as its own bytes: an animation written back to
// its own format.
bool isPassedThrough(const ImportedImage& image, ImageFormat outputFormat);

// The size column of an image's row.
struct SizeSummary {
    enum class Kind { none, encoding, failed, uncompressed, reduced, increased };
    Kind kind = Kind::none;
    QString sizeText;   // the output size, once ready
    QString badgeText;  // "—", "Échec", "Non compressé", "−45 %", "+3 %"
    QString help;       // the tooltip: the failure message, or what the badge means
};
SizeSummary sizeSummary(const ImportedImage& image, ImageFormat outputFormat);

// The help of the row's quality indicator.
QString qualityIndicatorHelp(const ImportedImage& image, ImageFormat outputFormat);
// The quality an image encodes at: its own, or the global one.
double effectiveQuality(const ImportedImage& image, double globalQuality);

// The footer: the image count, and the sizes of the encoded images before
// and after with the saving ("2,2 Mo → 652 ko (−71 %)"); empty while
// nothing is encoded.
QString imageCountText(int count);
QString totalsText(const BatchViewModel& workspace);
QString progressText(const BatchViewModel& workspace);
// The export-all command: not while the batch is empty or encoding work is
// running or pending.
bool canExportAll(const BatchViewModel& workspace);

// A history row's second line: the format, the size and the date.
QString historySubtitle(const ExportRecord& record);

}  // namespace BatchPresentation
}  // namespace tessvane
