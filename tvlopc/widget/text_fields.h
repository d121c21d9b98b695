#pragma once
// The two reusable one-line inputs: a boxed field with its line vertically centred, and the
// 50-high field with a bottom rule and optional prefix and suffix views.
#include "widget/text_input_formatters.h"

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <optional>

struct TextFieldBorder {
    QColor color;
    double width = 1;
};

class CenteredSingleLineTextField : public QWidget {
public:
    struct Options {
        QString hintText;
        int height = 36;
        int fontSize = 14;
        int horizontalPadding = 8;
        double cornerRadius = 4;
        double lineHeight = 1.2;
        double verticalOffset = 0;
        QColor background = Qt::transparent, textColor, hintColor, cursorColor;
        std::optional<TextFieldBorder> border, focusedBorder;
        bool enabled = true;
        TextKeyboardType keyboardType = TextKeyboardType::text;
    };
    explicit CenteredSingleLineTextField(Options options, QWidget* parent = nullptr);
    QLineEdit* edit() const { return _edit; }
    // (height − lineHeight × fontSize) / 2, at least 0.
    double inset() const;
    std::optional<TextFieldBorder> currentBorder() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Options _o;
    QLineEdit* _edit;
};

class UnderlineTextField : public QWidget {
public:
    UnderlineTextField(const QString& hintText, int maxLength, bool obscure = false,
                       TextKeyboardType keyboardType = TextKeyboardType::text, QWidget* prefix = nullptr,
                       QWidget* suffix = nullptr, QWidget* parent = nullptr);
    QLineEdit* edit() const { return _edit; }
    void setFieldEnabled(bool enabled);
    // Replaces the length limit (the forms' number field follows the chosen calling code).
    void setMaxLength(int maxLength);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* _edit;
    TextKeyboardType _keyboardType;
};
