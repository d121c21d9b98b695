#pragma once
// A read-only text view showing the new text of a comparison with the runs it added in the
// added style and the runs of the old text it lost, in place, in the deleted style. The diff
// runs on a worker over copies; a later call drops the result of an earlier one.
#include "utils/text_diff_util.h"

#include <QTextCharFormat>
#include <QTextEdit>
#include <functional>
#include <memory>

struct TextDiffStyles {
    QTextCharFormat unchanged;
    QTextCharFormat added;
    QTextCharFormat deleted;

    // The comparison's default look at a size and weight: the theme's title colour, added runs
    // on the diff-added background, deleted runs struck through on the diff-deleted one.
    static TextDiffStyles standard(int pixelSize, QFont::Weight weight = QFont::Normal);
};

class TextDiffView : public QTextEdit {
    Q_OBJECT
public:
    explicit TextDiffView(QWidget* parent = nullptr);
    ~TextDiffView() override;

    void setStyles(const TextDiffStyles& styles);
    // Compares on a worker; the view shows the result when it arrives.
    void setTexts(const QString& oldText, const QString& newText);
    // The runs shown now (empty before the first result).
    const QList<TextDiffRun>& runs() const { return _runs; }
    bool isComputing() const { return _computing; }
    // The fixed line height of the paragraphs, as a factor of the font's (1.0 = the font's own).
    void setLineHeight(double factor);
    // When set the view grows with its text instead of scrolling; a text longer than
    // fitLimit scrolls inside the view all the same, so that it is laid out lazily rather than
    // all at once on the UI thread.
    void setFitsContent(bool fits);
    static constexpr qsizetype fitLimit = 20000;
    bool isFitting() const { return _fits && !_long; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The view shows a new comparison.
    void diffShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void fitHeight();
    void applyFit();

    TextDiffStyles _styles;
    QList<TextDiffRun> _runs;
    quint64 _generation = 0;
    bool _computing = false;
    bool _fits = true;
    bool _long = false;
    double _lineHeight = 1.0;
    std::shared_ptr<bool> _alive;
};
