#pragma once
// Asks for one short name (a tag, an alias, an attribute, an outline title, a group name).
// The confirm callback receives the trimmed, non-empty text after the dialog has gone.
#include <QString>
#include <functional>

class QLineEdit;
class QWidget;

class CharacterSingleFieldDialog {
public:
    QString tag;
    QString title;
    QString initialValue;
    QString hint;
    QString confirmLabel = QStringLiteral("确定");
    int maxLength = 30; // in characters
    std::function<void(const QString&)> onConfirm;

    void show() const;
    // The dialog's content (a character dialog frame); exposed for rendering.
    QWidget* buildContent() const;
};

// The edit dialogs' 43-high one-line field with a length limit.
class CenteredSingleLineTextField;
CenteredSingleLineTextField* characterSingleLine(const QString& text, const QString& hint, int maxLength,
                                                 QWidget* parent = nullptr, bool utf16Limit = false);
