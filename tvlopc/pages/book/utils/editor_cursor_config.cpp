/*
 * Translates between caret style enumerations, their stored names, their dialog texts and the
 * numbers a caret is drawn with. Name, label and number tables are indexed by the enumeration's
 * integer value, so their order has to follow the declarations. Reading goes the other way: a
 * name's position in its list becomes the value, with a default for unknown text. In the resolve
 * functions and opacityAnimates, an empty optional means that the style sets no value of its own.
 */
#include "pages/book/utils/editor_cursor_config.h"

#include "utils/theme_util.h"

#include <QStringList>
#include <QTextLayout>
#include <QWidget>

namespace EditorCursorOptions {

namespace {
// These strings are the stored form; renaming one makes older stored values fall back to the
// default, and a new value needs its entry at the same position as in the enumeration.
const QStringList colorModeNames = {"system", "followText", "custom"};
const QStringList strokeNames = {"thin", "standard", "bold"};
const QStringList heightNames = {"half", "threeQuarters", "full", "oneAndQuarter"};
const QStringList cornerNames = {"system", "square", "rounded"};
const QStringList blinkNames = {"system", "fade", "step"};

// "bold" is found at index 2 and becomes EditorCursorStroke::bold; "Bold" gives -1 and so the
// fallback.
template <class E> E fromNames(const QStringList& names, const QString& text, E fallback) {
    const qsizetype i = names.indexOf(text);
    return i < 0 ? fallback : static_cast<E>(i);
}
int idx(auto v) {
    return static_cast<int>(v);
}
} // namespace

QString name(EditorCursorColorMode v) {
    return colorModeNames[idx(v)];
}
QString name(EditorCursorStroke v) {
    return strokeNames[idx(v)];
}
QString name(EditorCursorHeightScale v) {
    return heightNames[idx(v)];
}
QString name(EditorCursorCorner v) {
    return cornerNames[idx(v)];
}
QString name(EditorCursorBlink v) {
    return blinkNames[idx(v)];
}

QString label(EditorCursorColorMode v) {
    static const QStringList l = {"系统默认", "跟随正文", "自定义"};
    return l[idx(v)];
}
QString label(EditorCursorStroke v) {
    static const QStringList l = {"细线", "标准", "粗线"};
    return l[idx(v)];
}
QString label(EditorCursorHeightScale v) {
    static const QStringList l = {"50%", "75%", "100%", "125%"};
    return l[idx(v)];
}
QString label(EditorCursorCorner v) {
    static const QStringList l = {"跟随系统", "直角", "圆角"};
    return l[idx(v)];
}
QString label(EditorCursorBlink v) {
    static const QStringList l = {"跟随系统", "渐隐", "直接显隐"};
    return l[idx(v)];
}

QString segmentText(EditorCursorColorMode v) {
    static const QStringList l = {"系统", "正文", "自定义"};
    return l[idx(v)];
}
// Stroke and height reuse their labels, so a change to those lists shows in both places.
QString segmentText(EditorCursorStroke v) {
    return label(v);
}
QString segmentText(EditorCursorHeightScale v) {
    return label(v);
}
QString segmentText(EditorCursorCorner v) {
    static const QStringList l = {"系统", "直角", "圆角"};
    return l[idx(v)];
}
QString segmentText(EditorCursorBlink v) {
    static const QStringList l = {"系统", "渐隐", "直接显隐"};
    return l[idx(v)];
}

double width(EditorCursorStroke v) {
    static const double w[] = {1.0, 2.0, 3.0};
    return w[idx(v)];
}
double scale(EditorCursorHeightScale v) {
    static const double s[] = {0.5, 0.75, 1.0, 1.25};
    return s[idx(v)];
}

EditorCursorColorMode colorModeFromStorage(const QString& text) {
    return fromNames(colorModeNames, text, EditorCursorColorMode::system);
}
EditorCursorStroke strokeFromStorage(const QString& text) {
    return fromNames(strokeNames, text, EditorCursorStroke::standard);
}
EditorCursorHeightScale heightScaleFromStorage(const QString& text) {
    return fromNames(heightNames, text, EditorCursorHeightScale::full);
}
EditorCursorCorner cornerFromStorage(const QString& text) {
    return fromNames(cornerNames, text, EditorCursorCorner::system);
}
EditorCursorBlink blinkFromStorage(const QString& text) {
    return fromNames(blinkNames, text, EditorCursorBlink::system);
}

std::optional<double> resolveCorner(EditorCursorCorner corner, double caretWidth) {
    switch (corner) {
    case EditorCursorCorner::system:
        return std::nullopt;
    case EditorCursorCorner::square:
        return 0.0;
    case EditorCursorCorner::rounded:
        return caretWidth / 2.0;
    }
    return std::nullopt;
}

// The parameter is s, not scale as in the header, because that name would hide the scale()
// function called below.
std::optional<double> resolveHeight(EditorCursorHeightScale s, const QFont& font, const QWidget* context) {
    if (s == EditorCursorHeightScale::full) {
        return std::nullopt;
    }
    QTextLayout layout(QStringLiteral("好"), font);
    QTextOption option;
    option.setTextDirection(context ? context->layoutDirection() : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The line is not laid out until its width is set; the huge value keeps the width from
    // limiting the single character.
    line.setLineWidth(1e6);
    layout.endLayout();
    // A measured height of 24 with oneAndQuarter gives 30.
    return line.height() * scale(s);
}

std::optional<bool> opacityAnimates(EditorCursorBlink blink, bool animationsDisabled) {
    // Comes first so that disabled animations win over fade, and over system, which would
    // otherwise give no answer.
    if (animationsDisabled) {
        return false;
    }
    switch (blink) {
    case EditorCursorBlink::system:
        return std::nullopt;
    case EditorCursorBlink::fade:
        return true;
    case EditorCursorBlink::step:
        return false;
    }
    return std::nullopt;
}

} // namespace EditorCursorOptions

// The widget is ignored: the theme's title colour is used whatever the context.
QColor resolveSystemTextFieldCursorColor(const QWidget*) {
    return ThemeUtil::titleColor();
}

std::optional<double> resolveSystemTextFieldCursorRadius(const QWidget*) {
    return std::nullopt;
}
