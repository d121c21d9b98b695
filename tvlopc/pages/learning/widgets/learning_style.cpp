#include "pages/learning/widgets/learning_style.h"

#include "utils/theme_util.h"

QColor LearningStyle::borderColor() {
    return ThemeUtil::isDarkMode() ? ThemeUtil::containerSeparatorColor() : QColor::fromRgba(0xFFE8ECF2);
}

QColor LearningStyle::softBackgroundColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFF22252B : 0xFFF7F8FA);
}

QColor LearningStyle::secondaryTextColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFFA5ADBA : 0xFF626D7C);
}

QColor LearningStyle::mutedTextColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFF8E97A5 : 0xFF8A93A3);
}
