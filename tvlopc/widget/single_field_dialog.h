#pragma once
// Asks for one line of text; the trimmed text reaches onConfirm after the dialog has closed.
#include "widget/text_input_formatters.h"

#include <QString>
#include <functional>

class SingleFieldDialog {
public:
    QString title;
    QString initialText;
    QString hintText;
    QString confirmText = QStringLiteral("确定");
    TextKeyboardType keyboardType = TextKeyboardType::text;
    int maxLength = -1;
    bool denySpaces = false;
    bool allowEmpty = false;
    std::function<void(const QString&)> onConfirm;

    void show() const;
};
