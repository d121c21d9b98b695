/*
 * Draws search hits and the dialog frame around them. BookSearchDialogChrome::build() lays out the
 * frame and hands back the parts its caller drives, and show() later swaps bodies into the results
 * area. A hit body is made by buildBody(), whose title and snippet are BookSearchHighlightText
 * widgets: layoutLines() breaks the text, and both the size hint and the painting rely on that
 * same result. BookSearchFieldBinder keeps a line edit and a keyword controller in step in both
 * directions, including text still being composed.
 */
#include "pages/book/widgets/book_search_result_content.h"

#include "pages/book/utils/book_search_text.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"

#include "platform/overlay/overlay_manager.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Sizes are set in pixels because BookSearchHighlightText computes its line height from
// pixelSize(), which is -1 for a font sized in points.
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
    // A minimum width of 0 lets the layout squeeze this label below its text width, so a long path
    // elides instead of widening the row.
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

// maxLines is raised to at least 1, so the last-line test in layoutLines() never compares with a
// negative number.
BookSearchHighlightText::BookSearchHighlightText(QString text, QString keyword, QFont font, QColor color,
                                                 int maxLines, double lineHeight, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _keyword(std::move(keyword)), _font(font), _color(color),
      _maxLines(std::max(1, maxLines)), _lineHeight(lineHeight) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Breaks the text at the given width and records where each line starts in _text, which
// paintEvent() needs to place the marks. With _maxLines 2, the first line is kept as wrapped and
// the second takes everything from its start, elided. With 1, the whole text goes straight to the
// elided line. A width of 0 or less gives no lines.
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
        // The width decides how much text the line takes, so it must be set before textStart() and
        // textLength() are read and before the next createLine().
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
    // Before the first layout the widget has no width, so 600 stands in to estimate the wrapping.
    const int w = width() > 0 ? width() : 600;
    const int lines = std::max<int>(1, int(layoutLines(w).size()));
    // A 12 px font with factor 1.4 gives 16.8, rounded up to 17 per line; the font's own height
    // wins if it is larger. paintEvent() uses the same formula, and the two must stay equal or the
    // last line is clipped or leaves a gap.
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
            // Clips the occurrence to this line and makes it relative to the line's start. For a
            // 4-character keyword found at 18, a line covering 0 to 20 gets 18 to 20, and the next
            // one, starting at 20, gets 0 to 2, so each marks two characters.
            const int from = std::max(s, line.start) - line.start;
            const int to = std::min<int>(s + int(_keyword.size()), line.start + int(line.text.size())) - line.start;
            // An occurrence wholly before or after the line ends up with to no greater than from
            // and is dropped, as is an empty keyword. An ellipsis counts as part of line.text, so
            // an occurrence running across the cut colours it too.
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
            // The text was already broken by layoutLines(); a huge width keeps it from wrapping a
            // second time.
            tl.setLineWidth(1e6);
        }
        layout.endLayout();
        p.setPen(_color);
        // Centres the glyphs in the line height: with a line of 17 and a font height of 15, the
        // text starts 1 px lower. The pen colours whatever the format ranges leave unmarked.
        layout.draw(&p, QPointF(0, y + (lineHeight - fm.height()) / 2.0));
        y += lineHeight;
    }
}

BookSearchResultContent::BookSearchResultContent(BookSearchResult result, QString keyword, QWidget* parent)
    : QWidget(parent), _result(std::move(result)), _keyword(std::move(keyword)) {
    setObjectName(QStringLiteral("bookSearchResultContent"));
    buildBody(this, _result.title, _result.snippet, _result.path, _result.matchCount, _result.updatedAt, _keyword);
}

// Fills a widget that has no layout yet, as a widget can hold only one; call it once per widget.
void BookSearchResultContent::buildBody(QWidget* into, const QString& titleText, const QString& snippetText,
                                        const QString& path, int matchCount, qint64 updatedAt, const QString& keyword) {
    // The body and its children take no mouse events, so clicks and hovering reach the row that
    // holds it.
    into->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(into);
    column->setContentsMargins(20, 10, 20, 10);
    column->setSpacing(0);
    auto* title = new BookSearchHighlightText(titleText, keyword, bsrFont(13, QFont::DemiBold),
                                              ThemeUtil::titleColor(), 1, 1.2, into);
    title->setObjectName(QStringLiteral("bookSearchResultTitle"));
    column->addWidget(title);
    column->addSpacing(6);
    // The placeholder gets an empty keyword, otherwise a search for "文本" would mark part of
    // "无其他文本" as a hit.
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
    // The path has the only stretch in this row, so it takes the width that the count and time
    // leave over.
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
    setCursor(Qt::PointingHandCursor);
    // Focus depends on whether a handler exists, not on _active: canPress() stays true while the
    // action is inactive.
    PressControl::updateFocusPolicy(this, canPress());
    setFixedHeight(34);
    // The width is measured with the font paintEvent() uses, plus 12 px on each side of the
    // centred label.
    setFixedWidth(QFontMetrics(bsrFont(13)).horizontalAdvance(label) + 24);
}

void BookSearchDialogAction::setActive(bool active) {
    if (_active != active) {
        // Set before the calls below, because isActionDisabled() and paintEvent() answer from it.
        _active = active;
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // A reader hears the action unavailable while it does nothing.
        setActionDisabled(!active);
        update();
    }
}

// The active check sits here rather than in the mouse handler, so a press arriving by another
// route is ignored too.
void BookSearchDialogAction::press() {
    if (_active && _onTap) {
        _onTap();
    }
}

void BookSearchDialogAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(bsrFont(13));
    p.setPen(_active ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor());
    p.drawText(rect(), Qt::AlignCenter, _label);
}

void BookSearchDialogAction::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing outside the label cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        press();
    }
}

// The binder is a child of the edit and dies with it, so _edit can be a plain pointer. The
// controller is held through a QPointer because nothing here ties its lifetime to the edit.
BookSearchFieldBinder::BookSearchFieldBinder(QLineEdit* edit, RichTextEditingController* controller)
    : QObject(edit), _edit(edit), _controller(controller) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { sync(); });
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this] { sync(); });
    connect(controller, &RichTextEditingController::changed, this, [this] {
        // While composing, the controller's text holds the preedit that the edit's text() lacks,
        // and copying it back would turn unfinished input into real text. The inequality test ends
        // the loop: setText() triggers sync(), which writes the same text to the controller, and a
        // further change signal then finds both equal.
        if (_controller && !_controller->value().isComposing() && _controller->text() != _edit->text()) {
            _edit->setText(_controller->text());
        }
    });
}

bool BookSearchFieldBinder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _edit && event->type() == QEvent::InputMethod) {
        // Stored before the edit handles the event, because a commit emits textChanged inside that
        // call and sync() must already see the new preedit.
        _preedit = static_cast<QInputMethodEvent*>(event)->preeditString();
        // Calling event() directly bypasses the event filters, so this does not recurse, and the
        // edit is up to date when sync() runs. That last sync() is needed because a change of the
        // preedit alone does not emit textChanged.
        const bool handled = _edit->event(event);
        sync();
        return handled;
    }
    return false;
}

// Writes the edit's state to the controller with the preedit spliced in at the caret. For "abcd"
// with the caret at 2 and preedit "xy", the text becomes "abxycd", the caret 4 and the composing
// range 2 to 4. Without a preedit the composing range is the default one.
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

namespace {
void bsrSetColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}
} // namespace

// The panel must have no layout yet. The widgets are created without parents and adopted through
// the panel's layout, so the returned pointers are valid only as long as the panel keeps them.
BookSearchDialogChrome BookSearchDialogChrome::build(QWidget* panel, const QString& prefix, const QString& tag,
                                                     const QString& hint, const QString& scope,
                                                     std::function<void()> onSearch, std::function<void()> onRefresh) {
    BookSearchDialogChrome chrome;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(48);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 0, 7, 0);
    auto* title = new QLabel(QStringLiteral("全局搜索"));
    title->setObjectName(prefix + QStringLiteral("Title"));
    title->setFont(bsrFont(15, QFont::DemiBold));
    bsrSetColor(title, ThemeUtil::titleColor());
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* close = new MouseHover;
    close->setObjectName(prefix + QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedSize(34, 34);
    close->setCursor(Qt::PointingHandCursor);
    close->setPainter([](QPainter& p, const QRect& r, bool) {
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12),
                                                   ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        // QRect::center() rounds down for even sizes, which the added 1 makes up for: in a 34 px
        // square the centre is 16, so the icon starts at 11 and leaves 11 px on both sides.
        p.drawImage(QRectF(r.center().x() - 6 + 1, r.center().y() - 6 + 1, 12, 12), icon);
    });
    // Closing goes by the overlay's tag, so the tag passed in must be the one this panel was
    // opened under.
    close->setOnTap([tag](QWidget*, QPoint) { OverlayManager::instance().close(tag); });
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(separator());

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(20, 12, 20, 0);
    searchRow->setSpacing(8);
    CenteredSingleLineTextField::Options o;
    o.hintText = hint;
    o.height = 34;
    o.fontSize = 13;
    o.horizontalPadding = 10;
    o.cornerRadius = 4;
    o.background = ThemeUtil::pageBgColor();
    o.textColor = ThemeUtil::titleColor();
    o.hintColor = ThemeUtil::placeholderColor();
    o.cursorColor = ThemeUtil::accentColor();
    o.focusedBorder = TextFieldBorder{ThemeUtil::accentColor(), 1};
    chrome.field = new CenteredSingleLineTextField(o);
    chrome.field->setObjectName(prefix + QStringLiteral("Field"));
    // Enter calls onSearch directly, past the checks in BookSearchDialogAction::press(). Making
    // the search button inactive does not stop it, and onSearch must not be an empty function.
    QObject::connect(chrome.field->edit(), &QLineEdit::returnPressed, chrome.field, onSearch);
    searchRow->addWidget(chrome.field, 1);
    chrome.search = new BookSearchDialogAction(QStringLiteral("搜索"), onSearch);
    searchRow->addWidget(chrome.search);
    column->addLayout(searchRow);

    auto* scopeRow = new QHBoxLayout;
    scopeRow->setContentsMargins(20, 0, 20, 4);
    auto* note = new QLabel(scope);
    note->setFont(bsrFont(12));
    bsrSetColor(note, ThemeUtil::subtitleColor());
    scopeRow->addWidget(note);
    scopeRow->addStretch(1);
    chrome.refresh = new BookSearchDialogAction(QStringLiteral("刷新"), std::move(onRefresh));
    scopeRow->addWidget(chrome.refresh);
    column->addLayout(scopeRow);
    column->addWidget(separator());

    chrome.area = new QScrollArea;
    chrome.area->setObjectName(prefix + QStringLiteral("Results"));
    chrome.area->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which the highlighted texts need in order to wrap and
    // elide instead of running off to the side.
    chrome.area->setWidgetResizable(true);
    chrome.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chrome.area->setAutoFillBackground(false);
    chrome.area->viewport()->setAutoFillBackground(false);
    chrome.area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    DialogFrame::styleThinScrollBar(chrome.area->verticalScrollBar());
    column->addWidget(chrome.area, 1);
    return chrome;
}

QWidget* BookSearchDialogChrome::separator(int indent) {
    auto* holder = new QWidget;
    holder->setFixedHeight(1);
    auto* row = new QHBoxLayout(holder);
    // The margins are set explicitly because the style's default ones would not fit in a holder 1
    // px high.
    row->setContentsMargins(indent, 0, indent, 0);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
    line->setPalette(p);
    row->addWidget(line);
    return holder;
}

// Equal stretches above and below centre the lines in a tall area; a compact message leaves them
// out and keeps its natural height. With an empty action no button is made and onAction is
// dropped.
QWidget* BookSearchDialogChrome::message(const QString& prefix, const QStringList& lines, const QString& action,
                                         std::function<void()> onAction, bool compact) {
    auto* box = new QWidget;
    box->setObjectName(prefix + QStringLiteral("Message"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(8);
    if (!compact) {
        col->addStretch(1);
    }
    for (const QString& line : lines) {
        auto* label = new QLabel(line);
        label->setObjectName(prefix + QStringLiteral("MessageText"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(bsrFont(13));
        bsrSetColor(label, ThemeUtil::subtitleColor());
        col->addWidget(label);
    }
    if (!action.isEmpty()) {
        col->addWidget(new BookSearchDialogAction(action, std::move(onAction)), 0, Qt::AlignHCenter);
    }
    if (!compact) {
        col->addStretch(1);
    }
    return box;
}

void BookSearchDialogChrome::show(QScrollArea* area, QWidget* body, bool toTop) {
    // Read before the swap, since removing the old body changes the scroll bar's range.
    const int keep = area->verticalScrollBar()->value();
    // The old rows may be running the click that led here: they go after it.
    if (QWidget* old = area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    area->setWidget(body);
    // The area adopts the body with a filled background; the panel's colour shows through.
    body->setAutoFillBackground(false);
    if (toTop) {
        area->verticalScrollBar()->setValue(0);
        return;
    }
    QPointer<QScrollArea> guard = area;
    // setValue() clamps to the current range, which does not cover the new body until it has been
    // laid out, so restoring waits for the next turn of the event loop. If the new body is
    // shorter, the position ends at its bottom: a kept 500 becomes 300 when the maximum is 300.
    QTimer::singleShot(0, area, [guard, keep] {
        if (guard) {
            guard->verticalScrollBar()->setValue(keep);
        }
    });
}
