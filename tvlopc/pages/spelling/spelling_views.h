#pragma once
// Small shared pieces of the writing-room views: plain-text labels, the dialog card, the
// hover-highlighted close control, the select box and the overlay options of the room dialogs.
#include "platform/overlay/overlay_manager.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>

class MouseHover;
class QWidget;

namespace SpellingViews {

QLabel* label(const QString& text, double px, const QColor& color, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
// A card in the container colour with rounded corners, fixed to a width.
QWidget* dialogCard(int width, double radius = 10);
// A square close control drawing "assets/svgs/close.svg"; the page background behind it
// while hovered.
MouseHover* closeControl(int side, double iconSize, std::function<void()> onTap, QWidget* parent = nullptr);
// A select box: the value and a drop-down arrow (or a right arrow), greyed when `muted`; a tap
// passes the box itself, the anchor of its list.
MouseHover* selectBox(const QString& name, const QString& text, bool muted, const QString& arrow,
                      std::function<void(QWidget*)> onTap, QWidget* parent);
// A text link in the accent colour, underlined while hovered.
MouseHover* linkControl(const QString& text, std::function<void()> onTap, QWidget* parent);
// Centred, over black at the given share, the mask click closing it or not.
OverlayOptions dialogOptions(const QString& tag, double maskAlpha, bool maskClickCloses);
// The dialog with the tag is on screen (not closing).
bool isOpen(const QString& tag);
// Black at the given share.
QColor mask(double alpha);

} // namespace SpellingViews
