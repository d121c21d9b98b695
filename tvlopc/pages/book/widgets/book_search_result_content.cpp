#include "pages/book/widgets/book_search_result_content.h"

#include "pages/book/utils/book_search_text.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"

#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {

QFont bsrFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QLabel* bsrLabel(const QString& text, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(bsrFont(size));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
    label->setPalette(p);
    return label;
}

// A one-line label that elides on the right at whatever width the layout gives it.
class BsrElidedLabel : public QWidget {
public:
    BsrElidedLabel(QString text, QFont font, QColor color) : _text(std::move(text)), _font(font), _color(color) {
        setObjectName(QStringLiteral("bookSearchResultPath"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(_font).height());
    }
    QSize sizeHint() const override { return {QFontMetrics(_font).horizontalAdvance(_text), height()}; }
    QSize minimumSizeHint() const override { return {0, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(_font);
        p.setPen(_color);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(_font).elidedText(_text, Qt::ElideRight, width()));
    }

private:
    QString _text;
    QFont _font;
    QColor _color;
};

} // namespace

BookSearchHighlightText::BookSearchHighlightText(QString text, QString keyword, QFont font, QColor color,
                                                 int maxLines, double lineHeight, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _keyword(std::move(keyword)), _font(font), _color(color),
      _maxLines(std::max(1, maxLines)), _lineHeight(lineHeight) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QList<BookSearchHighlightText::Line> BookSearchHighlightText::layoutLines(int width) const {
    QList<Line> lines;
    if (width <= 0) {
        return lines;
    }
    QTextLayout layout(_text, _font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == _maxLines - 1) {
            // The last shown line takes the rest of the text, elided.
            const QString rest = _text.mid(line.textStart());
            const QString elided = QFontMetrics(_font).elidedText(rest, Qt::ElideRight, width);
            lines.append({elided, line.textStart()});
            break;
        }
        lines.append({_text.mid(line.textStart(), line.textLength()), line.textStart()});
    }
    layout.endLayout();
    return lines;
}

QStringList BookSearchHighlightText::visibleLines() const {
    QStringList out;
    for (const Line& l : layoutLines(width())) {
        out.append(l.text);
    }
    return out;
}

QSize BookSearchHighlightText::sizeHint() const {
    const int w = width() > 0 ? width() : 600;
    const int lines = std::max<int>(1, int(layoutLines(w).size()));
    const int lineHeight = int(std::ceil(_font.pixelSize() * _lineHeight));
    return {w, lines * std::max(lineHeight, QFontMetrics(_font).height())};
}

void BookSearchHighlightText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(_font);
    const QFontMetrics fm(_font);
    const int lineHeight = std::max(int(std::ceil(_font.pixelSize() * _lineHeight)), fm.height());
    // Occurrences are found in the whole text, so one cut by a line end stays marked on both.
    const QList<int> starts = bookTextMatches(_text, _keyword);
    int y = 0;
    for (const Line& line : layoutLines(width())) {
        QTextLayout layout(line.text, _font);
        QList<QTextLayout::FormatRange> formats;
        for (int s : starts) {
            const int from = std::max(s, line.start) - line.start;
            const int to = std::min<int>(s + int(_keyword.size()), line.start + int(line.text.size())) - line.start;
            if (to > from && from < line.text.size()) {
                QTextLayout::FormatRange r;
                r.start = from;
                r.length = to - from;
                r.format.setForeground(ThemeUtil::accentColor());
                formats.append(r);
            }
        }
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine tl = layout.createLine();
        if (tl.isValid()) {
            tl.setLineWidth(1e6);
        }
        layout.endLayout();
        p.setPen(_color);
        layout.draw(&p, QPointF(0, y + (lineHeight - fm.height()) / 2.0));
        y += lineHeight;
    }
}

BookSearchResultContent::BookSearchResultContent(BookSearchResult result, QString keyword, QWidget* parent)
    : QWidget(parent), _result(std::move(result)), _keyword(std::move(keyword)) {
    setObjectName(QStringLiteral("bookSearchResultContent"));
    buildBody(this, _result.title, _result.snippet, _result.path, _result.matchCount, _result.updatedAt, _keyword);
}

void BookSearchResultContent::buildBody(QWidget* into, const QString& titleText, const QString& snippetText,
                                        const QString& path, int matchCount, qint64 updatedAt, const QString& keyword) {
    into->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(into);
    column->setContentsMargins(20, 10, 20, 10);
    column->setSpacing(0);
    auto* title = new BookSearchHighlightText(titleText, keyword, bsrFont(13, QFont::DemiBold),
                                              ThemeUtil::titleColor(), 1, 1.2, into);
    title->setObjectName(QStringLiteral("bookSearchResultTitle"));
    column->addWidget(title);
    column->addSpacing(6);
    const bool blank = snippetText.trimmed().isEmpty();
    auto* snippet = new BookSearchHighlightText(blank ? QStringLiteral("无其他文本") : snippetText,
                                                blank ? QString() : keyword, bsrFont(12), ThemeUtil::subtitleColor(),
                                                2, 1.4, into);
    snippet->setObjectName(QStringLiteral("bookSearchResultSnippet"));
    column->addWidget(snippet);
    column->addSpacing(8);
    auto* meta = new QHBoxLayout;
    meta->setContentsMargins(0, 0, 0, 0);
    meta->setSpacing(12);
    meta->addWidget(new BsrElidedLabel(path, bsrFont(11), ThemeUtil::subtitleColor()), 1);
    auto* count = bsrLabel(QString::number(matchCount) + QStringLiteral("处"), 11, into);
    count->setObjectName(QStringLiteral("bookSearchResultCount"));
    meta->addWidget(count);
    if (updatedAt > 0) {
        auto* time = bsrLabel(TimeUtil::format(updatedAt, QStringLiteral("yyyy-MM-dd HH:mm")), 11, into);
        time->setObjectName(QStringLiteral("bookSearchResultTime"));
        meta->addWidget(time);
    }
    column->addLayout(meta);
}

BookSearchDialogAction::BookSearchDialogAction(const QString& label, std::function<void()> onTap)
    : _label(label), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("bookGlobalSearchAction"));
    setAccessibleName(label);
    setFixedHeight(34);
    setFixedWidth(QFontMetrics(bsrFont(13)).horizontalAdvance(label) + 24);
}

void BookSearchDialogAction::setActive(bool active) {
    if (_active != active) {
        _active = active;
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void BookSearchDialogAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(bsrFont(13));
    p.setPen(_active ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor());
    p.drawText(rect(), Qt::AlignCenter, _label);
}

void BookSearchDialogAction::mouseReleaseEvent(QMouseEvent*) {
    if (_active && _onTap) {
        _onTap();
    }
}

BookSearchFieldBinder::BookSearchFieldBinder(QLineEdit* edit, RichTextEditingController* controller)
    : QObject(edit), _edit(edit), _controller(controller) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { sync(); });
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this] { sync(); });
    connect(controller, &RichTextEditingController::changed, this, [this] {
        if (_controller && !_controller->value().isComposing() && _controller->text() != _edit->text()) {
            _edit->setText(_controller->text());
        }
    });
}

bool BookSearchFieldBinder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _edit && event->type() == QEvent::InputMethod) {
        _preedit = static_cast<QInputMethodEvent*>(event)->preeditString();
        const bool handled = _edit->event(event);
        sync();
        return handled;
    }
    return false;
}

void BookSearchFieldBinder::sync() {
    if (!_controller) {
        return;
    }
    const QString text = _edit->text();
    const int caret = _edit->cursorPosition();
    TextEditingValue v;
    v.text = text.left(caret) + _preedit + text.mid(caret);
    v.selection = TextSelection::collapsed(caret + int(_preedit.size()));
    v.composing = _preedit.isEmpty() ? TextRange{} : TextRange{caret, caret + int(_preedit.size())};
    _controller->setValue(v);
}
