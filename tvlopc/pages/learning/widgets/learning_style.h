#pragma once
// The learning centre's shared colours, chosen by the theme at every call.
#include <QColor>

class LearningStyle {
public:
    static QColor borderColor();
    static QColor softBackgroundColor();
    static QColor secondaryTextColor();
    static QColor mutedTextColor();
};
