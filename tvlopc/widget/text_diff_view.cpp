/*
 * Shows a text comparison computed on a worker thread and keeps the widget as tall as its text
 * while isFitting holds. setTexts starts the worker; its result goes into _runs, decides _long,
 * and is written to the document by render. Style and line height changes run render again over
 * the stored runs, without a new comparison. Height flows through fitHeight, reached from render,
 * from resizes and from the document layout's size signal, while applyFit switches between the
 * growing and the scrolling mode.
 */
#include "widget/text_diff_view.h"

#include "utils/theme_util.h"

#include <QAbstractTextDocumentLayout>
#include <QFutureWatcher>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QtMath>
#include <QtConcurrent/QtConcurrentRun>

TextDiffStyles TextDiffStyles::standard(int pixelSize, QFont::Weight weight) {
    TextDiffStyles s;
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    s.unchanged.setFont(font);
    s.unchanged.setForeground(ThemeUtil::titleColor());
    // The copies are made after the font and foreground are set, so added and deleted runs share
    // both. Colours are read from the theme at the call and stay fixed in the returned styles.
    s.added = s.unchanged;
    s.added.setBackground(ThemeUtil::diffAddedBackgroundColor());
    s.deleted = s.unchanged;
    s.deleted.setBackground(ThemeUtil::diffDeletedBackgroundColor());
    s.deleted.setFontStrikeOut(true);
    return s;
}

TextDiffView::TextDiffView(QWidget* parent) : QTextEdit(parent), _alive(std::make_shared<bool>(true)) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;}"));
    // Without a margin the document's height is that of its text alone, which fitHeight relies on.
    document()->setDocumentMargin(0);
    _styles = TextDiffStyles::standard(16);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
}

TextDiffView::~TextDiffView() {
    *_alive = false;
}

void TextDiffView::setStyles(const TextDiffStyles& styles) {
    _styles = styles;
    render();
}

void TextDiffView::setLineHeight(double factor) {
    _lineHeight = factor;
    render();
}

void TextDiffView::setFitsContent(bool fits) {
    _fits = fits;
    applyFit();
}

void TextDiffView::applyFit() {
    const bool fitting = isFitting();
    setVerticalScrollBarPolicy(fitting ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, fitting ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // fitHeight pins the height with setFixedHeight; both bounds must be released here or the view
    // would keep its last fitted height while scrolling.
    if (!fitting) {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    fitHeight();
}

void TextDiffView::setTexts(const QString& oldText, const QString& newText) {
    const quint64 generation = ++_generation;
    _computing = true;
    auto* watcher = new QFutureWatcher<QList<TextDiffRun>>(this);
    QPointer<TextDiffView> self(this);
    // Connected before setFuture, so that a comparison that ends at once is still noticed.
    connect(watcher, &QFutureWatcher<QList<TextDiffRun>>::finished, this, [self, watcher, generation] {
        watcher->deleteLater();
        // Each call raises _generation, so after two quick calls the first result arrives with 1
        // against 2 and is dropped. _computing stays true until the latest one lands.
        if (!self || generation != self->_generation) return;
        self->_runs = watcher->result();
        self->_computing = false;
        qsizetype length = 0;
        // Deleted runs count too: 15000 unchanged, 4000 added and 2000 deleted characters make
        // 21000, above fitLimit, although the new text has 19000.
        for (const TextDiffRun& run : self->_runs) length += run.text.size();
        const bool wasLong = self->_long;
        self->_long = length > fitLimit;
        // The mode is switched before render fills the document, so a long text is not first
        // measured in full by fitHeight.
        if (wasLong != self->_long) self->applyFit();
        self->render();
        Q_EMIT self->diffShown();
    });
    // The worker gets copies; the UI thread only lays out the result.
    watcher->setFuture(QtConcurrent::run([a = oldText, b = newText] { return TextDiffUtil::diff(a, b); }));
}

void TextDiffView::render() {
    QTextDocument* doc = document();
    doc->clear();
    QTextCursor cursor(doc);
    QTextBlockFormat block;
    if (_lineHeight != 1.0) block.setLineHeight(_lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    // Set before any text goes in: paragraphs that insertText opens at line breaks take over this
    // block format.
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(_styles.unchanged);
    for (const TextDiffRun& run : _runs) {
        const QTextCharFormat& format = run.op == TextDiffOp::equal    ? _styles.unchanged
                                        : run.op == TextDiffOp::insert ? _styles.added
                                                                       : _styles.deleted;
        cursor.insertText(run.text, format);
    }
    fitHeight();
}

void TextDiffView::fitHeight() {
    if (!isFitting()) return;
    document()->setTextWidth(viewport()->width());
    const int h = qCeil(document()->size().height()) + contentsMargins().top() + contentsMargins().bottom();
    // Setting the height triggers resizeEvent and so this method again; the comparison ends that
    // cycle once the height matches.
    if (h != height()) setFixedHeight(std::max(h, 1));
    updateGeometry();
}

void TextDiffView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

QSize TextDiffView::sizeHint() const {
    if (!isFitting()) return QTextEdit::sizeHint();
    return {QTextEdit::sizeHint().width(), height()};
}

QSize TextDiffView::minimumSizeHint() const {
    if (!isFitting()) return QTextEdit::minimumSizeHint();
    return {0, height()};
}
