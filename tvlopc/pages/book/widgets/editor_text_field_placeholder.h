#pragma once
// The hint over an empty text field, laid out with the field's own font, line height and top
// inset so that it sits exactly where the first typed line will be. Clicks go through it.
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

class RichTextEditingController;
class QTextDocument;

class EditorTextFieldPlaceholder : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* bodyHint = "请输入正文";
    static constexpr QRgb hintColor = 0xFFA2A8B3;

    EditorTextFieldPlaceholder(RichTextEditingController* controller, QWidget* parent = nullptr);
    ~EditorTextFieldPlaceholder() override;

    // A text of spaces, ideographic spaces and line breaks only counts as empty: a new
    // chapter that holds just its paragraph indent still shows the hint.
    static bool isBlank(const QString& text);
    // The spaces and ideographic spaces a text starts with (its first line's indent).
    static QString leadingIndent(const QString& text);

    // The field's font and line height (a multiple of the font's line spacing) and its inset.
    void setTextStyle(const QFont& font, double lineHeight, double topInset = 3);
    void setHint(const QString& hint);
    QString hint() const { return _hint; }
    bool isShowingHint() const { return _showing; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuildDocument();
    QPointer<RichTextEditingController> _controller;
    QString _hint = QString::fromUtf8(bodyHint);
    QString _lead;  // the blank text's indent, laid out unseen before the hint
    QFont _font;
    double _lineHeight = 1.0;
    double _topInset = 3;
    bool _showing = false;
    QTextDocument* _doc = nullptr;
};
