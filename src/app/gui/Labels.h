#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace tessvane {

// The few kinds of text the windows show, so that they look alike.
// Secondary: in the palette's muted colour, wrapped (empty states, details).
QLabel* secondaryLabel(const QString& text, QWidget* parent);
// A control's help under it: secondary and a little smaller.
QLabel* captionLabel(const QString& text, QWidget* parent);
// A section's heading: bold.
QLabel* titleLabel(const QString& text, QWidget* parent);

}  // namespace tessvane
