#pragma once
// The caret styles of the chapter editor: five enumerations stored by value name, with the
// labels and segment texts of the caret dialog and the rules that turn them into caret values.
#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

class QWidget;

enum class EditorCursorColorMode { system, followText, custom };
enum class EditorCursorStroke { thin, standard, bold };
enum class EditorCursorHeightScale { half, threeQuarters, full, oneAndQuarter };
enum class EditorCursorCorner { system, square, rounded };
enum class EditorCursorBlink { system, fade, step };

// For each enumeration: name (stored form), label, segment text, values in declared order and
// fromStorage (exact, case-sensitive name match; otherwise the fallback value).
namespace EditorCursorOptions {
QString name(EditorCursorColorMode v);
QString name(EditorCursorStroke v);
QString name(EditorCursorHeightScale v);
QString name(EditorCursorCorner v);
QString name(EditorCursorBlink v);

QString label(EditorCursorColorMode v);
QString label(EditorCursorStroke v);
QString label(EditorCursorHeightScale v);
QString label(EditorCursorCorner v);
QString label(EditorCursorBlink v);

QString segmentText(EditorCursorColorMode v);
QString segmentText(EditorCursorStroke v);
QString segmentText(EditorCursorHeightScale v);
QString segmentText(EditorCursorCorner v);
QString segmentText(EditorCursorBlink v);

double width(EditorCursorStroke v);
double scale(EditorCursorHeightScale v);

EditorCursorColorMode colorModeFromStorage(const QString& text);
EditorCursorStroke strokeFromStorage(const QString& text);
EditorCursorHeightScale heightScaleFromStorage(const QString& text);
EditorCursorCorner cornerFromStorage(const QString& text);
EditorCursorBlink blinkFromStorage(const QString& text);

// system: none (the platform's own); square: 0; rounded: width / 2.
std::optional<double> resolveCorner(EditorCursorCorner corner, double caretWidth);
// full: none; otherwise the preferred line height of "好" in the font, times the scale.
// The widget (optional) supplies the layout direction.
std::optional<double> resolveHeight(EditorCursorHeightScale scale, const QFont& font,
                                    const QWidget* context = nullptr);
// Whether the blink fades: never while animations are disabled; system gives none.
std::optional<bool> opacityAnimates(EditorCursorBlink blink, bool animationsDisabled);
} // namespace EditorCursorOptions

// The caret colour and corner an ordinary text field would use here: the theme's primary
// colour; Linux text fields have no rounded caret of their own.
QColor resolveSystemTextFieldCursorColor(const QWidget* context = nullptr);
std::optional<double> resolveSystemTextFieldCursorRadius(const QWidget* context = nullptr);
