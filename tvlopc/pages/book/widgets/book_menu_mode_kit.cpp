/*
 * Builds the shared parts of the catalogue's working modes: a header bar, painted buttons, a trash
 * body and painted list rows, plus helpers for the book tree behind them. Painters fetch their
 * colours through BookMenuModeColors while painting and hold the config weakly, so they fall back
 * to the theme once it is gone. A tree goes through loadBook, then keepExpanded against the
 * previous load; assignKeys gives its entries keys, and remap rewrites ids after an identity
 * repair without touching those keys. Rows are made unparented, and BookMenuTrashBody::show takes
 * over the ones it is given, deleting them while loading.
 */
#include "pages/book/widgets/book_menu_mode_kit.h"

#include "data/local/mapper/writer/tb_book.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "services/sync/sync_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <atomic>

// A null config is a normal case, since callers pass a QPointer that clears itself when the config
// dies. The paint handlers call this anew on each paint, so a changed palette needs only a repaint
// to show.
BookMenuModeColors BookMenuModeColors::from(EditorConfigLogic* config) {
    if (config) return {config->chromeDividerColor(), config->chromeHoverColor(), config->chromeSecondaryTextColor()};
    return {ThemeUtil::containerSeparatorColor(), ThemeUtil::pageBgColor(), ThemeUtil::subtitleColor()};
}

namespace {

// The header's hint and the line under it. The hint takes the room the buttons leave, read
// from where the layout put them: fixed-size buttons have no size hint to add up beforehand.
class ModeHeaderBar : public QWidget {
public:
    // The fixed height includes the 1 px divider at the bottom, so the hint and the buttons share
    // the 43 px above it.
    ModeHeaderBar(EditorConfigLogic* config, QString hint) : _config(config), _hint(std::move(hint)) {
        setFixedHeight(BookMenuModeKit::headerHeight);
        setObjectName(QStringLiteral("bookMenuModeHeader"));
    }
    // header() fills both lists with the widgets it puts into the layout. The pointers are weak,
    // so a button deleted later simply stops limiting the hint.
    QList<QPointer<QWidget>> leading;
    QList<QPointer<QWidget>> trailing;

    // Starts from 15 px margins and lets each button that is not hidden push its side inwards. In
    // a 300 px bar with one trailing button at x 241, the hint runs from 15 to 236, so it is 221
    // px wide. If the buttons leave no room, the width is 0, never negative.
    QRect hintRect() const {
        constexpr int gap = 5;
        int left = 15;
        int right = width() - 15;
        for (const QPointer<QWidget>& w : leading) {
            // QRect::right() is the last pixel inside the rectangle, hence the + 1: a button at x
            // 5 that is 30 px wide has right() 34, and the hint starts at 40. isHidden() is asked
            // rather than isVisible(), which stays false for a button until its window is shown.
            if (w && !w->isHidden()) left = std::max(left, w->geometry().right() + 1 + gap);
        }
        for (const QPointer<QWidget>& w : trailing) {
            if (w && !w->isHidden()) right = std::min(right, w->geometry().left() - gap);
        }
        return QRect(left, 0, std::max(0, right - left), height() - 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BookMenuModeColors colors = BookMenuModeColors::from(_config);
        // The divider takes the bottom pixel row, which hintRect() leaves out by its height() - 1.
        p.fillRect(QRect(0, height() - 1, width(), 1), colors.divider);
        const QFont f = hintFont(font());
        p.setFont(f);
        p.setPen(colors.secondaryText);
        const QRect r = hintRect();
        p.drawText(r, hintFlags(f, r), hintText(f, r));
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // The buttons move with the width: the hint is cut anew.
        update();
    }

public:
    // A hint too long for one line takes two in the narrow menu; only past two is it cut.
    static QFont hintFont(const QFont& base) {
        QFont f = base;
        f.setPixelSize(10);
        return f;
    }
    // True only when the hint is too wide for one line and its wrapped form still fits the height
    // of the rectangle. A hint that fails the second test goes back to a single line with an
    // ellipsis. The 10000 px height only keeps the measurement from being limited.
    bool hintWraps(const QFont& f, const QRect& r) const {
        const QFontMetrics fm(f);
        return fm.horizontalAdvance(_hint) > r.width() &&
               fm.boundingRect(QRect(0, 0, r.width(), 10000), Qt::TextWordWrap, _hint).height() <= r.height();
    }
    // Must be given the same font and rectangle as hintText(), because both decide through
    // hintWraps(). With different ones, a full-length hint could be drawn without the wrap flag.
    int hintFlags(const QFont& f, const QRect& r) const {
        return Qt::AlignVCenter | Qt::AlignLeft | (hintWraps(f, r) ? Qt::TextWordWrap : 0);
    }
    QString hintText(const QFont& f, const QRect& r) const {
        return hintWraps(f, r) ? _hint : QFontMetrics(f).elidedText(_hint, Qt::ElideRight, r.width());
    }
    // The hint as it is painted, for a check of what a writer reads.
    QString shownHint() const { return hintText(hintFont(font()), hintRect()); }

private:
    QPointer<EditorConfigLogic> _config;
    QString _hint;
};

}  // namespace

// Leading widgets sit at the left, then a stretch, then the buttons at the right. The layout makes
// the bar the parent of them all. The bar also records them, because its hint is painted around
// them and is not a layout item.
QWidget* BookMenuModeKit::header(EditorConfigLogic* config, const QString& hint, const QList<QWidget*>& buttons,
                                 QList<QWidget*> leading) {
    auto* bar = new ModeHeaderBar(config, hint);
    auto* row = new QHBoxLayout(bar);
    // The left margin shrinks to 5 px when a leading widget stands there. The bottom margin of 1
    // px keeps the buttons off the divider.
    row->setContentsMargins(leading.isEmpty() ? 15 : 5, 0, 15, 1);
    row->setSpacing(5);
    for (QWidget* w : leading) {
        row->addWidget(w);
        bar->leading.append(w);
    }
    row->addStretch(1);
    for (QWidget* w : buttons) {
        row->addWidget(w);
        bar->trailing.append(w);
    }
    return bar;
}

// The result has no parent yet, so the caller must place it in a layout or give it one. The
// enabled state is read at paint time and is changed through setClearEnabled().
MouseHover* BookMenuModeKit::clearButton(EditorConfigLogic* config, const QString& accessibleName,
                                         std::function<void()> onTap) {
    auto* clear = new MouseHover;
    clear->setAccessibleName(accessibleName);
    clear->setFixedSize(30, 30);
    clear->setCursor(Qt::PointingHandCursor);
    QPointer<EditorConfigLogic> c = config;
    // Drawn in the placeholder colour, without hover, while disabled (nothing to empty).
    clear->setPainter([c, clear](QPainter& p, const QRect& r, bool hovering) {
        const bool enabled = clear->isEnabled();
        if (hovering && enabled) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(BookMenuModeColors::from(c).hover);
            p.drawRoundedRect(QRectF(r), 5, 5);
        }
        // Rendered for the device pixel ratio of the paint device, so the icon stays sharp on
        // scaled screens. In the 30 px square it is centred at (30 - 16) / 2 = 7 px.
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/clear.svg"), QSizeF(16, 16),
                                                   enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor(),
                                                   p.device()->devicePixelRatioF());
        p.drawImage(QRectF((r.width() - 16) / 2.0, (r.height() - 16) / 2.0, 16, 16), icon);
    });
    clear->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    return clear;
}

// A disabled Qt widget gets no mouse input, so the tap needs no check of its own. The painter
// picks the icon colour from isEnabled(), which leaves the cursor to be switched here.
void BookMenuModeKit::setClearEnabled(MouseHover* clear, bool enabled) {
    clear->setEnabled(enabled);
    clear->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    clear->update();
}

// Creates the three pages in a fixed order: spinner, list, caption. show() selects the spinner by
// index 0, so it must be added first. As the first page it is also the current one until show() is
// called.
BookMenuTrashBody BookMenuModeKit::trashBody(QWidget* parent, const QString& listName, const QString& emptyCaption) {
    BookMenuTrashBody body;
    body.stack = new QStackedWidget(parent);
    auto* spinnerPage = new QWidget(body.stack);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    // Stretches of 1 above and 2 below place the spinner a third of the way down the free height.
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(characterBusySpinner(spinnerPage), 0, Qt::AlignHCenter);
    spinnerColumn->addStretch(2);
    body.stack->addWidget(spinnerPage);
    body.list = DialogFrame::transparentScroll(new QWidget, body.stack);
    body.list->setObjectName(listName);
    // Its rows are the stops; the area itself would be one more, a plain one.
    body.list->setFocusPolicy(Qt::NoFocus);
    body.stack->addWidget(body.list);
    body.empty = new EmptyDataPlaceholder(emptyCaption, body.stack);
    body.stack->addWidget(body.empty);
    return body;
}

// Takes ownership of the rows in every case, so the caller must not use them after passing loading
// as true with a stack. Without a stack there is no spinner or caption page: loading is then
// ignored, and an empty list yields an empty content widget.
void BookMenuTrashBody::show(bool loading, const QList<QWidget*>& rows) const {
    if (stack && loading) {
        qDeleteAll(rows);
        stack->setCurrentIndex(0);
        return;
    }
    if (stack && rows.isEmpty()) {
        // The old rows are replaced by an empty widget, so none of them linger behind the caption.
        DialogFrame::setScrollContent(list, new QWidget);
        stack->setCurrentWidget(empty);
        return;
    }
    // The keyboard stays in the list: on the row at the place of the one it was on (restored
    // or deleted, that row is gone).
    int focusedAt = -1;
    // Has to run before setScrollContent() replaces the old content, while the focused row can
    // still be found. The focus may be on a child inside a row, so the walk goes up through the
    // parents until one belongs to a ChoiceGroup; its position there is the row's index.
    if (QWidget* old = list->widget(); old && old->isAncestorOf(QApplication::focusWidget())) {
        for (QWidget* w = QApplication::focusWidget(); w && w != old; w = w->parentWidget()) {
            if (ChoiceGroup* before = ChoiceGroup::of(w)) {
                focusedAt = int(before->options().indexOf(w));
                break;
            }
        }
    }
    auto* content = new QWidget;
    content->setAccessibleName(QStringLiteral("回收站"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* group = new ChoiceGroup(content, ChoiceGroup::Kind::rows);
    for (QWidget* row : rows) {
        column->addWidget(row);
        group->add(row);
    }
    // The stretch takes the spare height, so a few rows stay at the top instead of spreading over
    // the list.
    column->addStretch(1);
    DialogFrame::setScrollContent(list, content);
    if (stack) stack->setCurrentWidget(list);
    // Clamped to the last row: if the focus was at index 4 of five rows and four remain, it goes
    // to index 3. With focusedAt still -1 the focus was outside the list and is left where it is.
    if (focusedAt >= 0 && !rows.isEmpty()) rows.at(std::min(focusedAt, int(rows.size()) - 1))->setFocus(Qt::OtherFocusReason);
}

QString BookMenuTrashBody::emptyText() const {
    return stack && stack->currentWidget() == empty ? empty->text() : QString();
}

MouseHover* BookMenuModeKit::doneButton(std::function<void()> onTap) {
    auto* button = new MouseHover;
    button->setObjectName(QStringLiteral("bookMenuModeDone"));
    button->setAccessibleName(QStringLiteral("完成")); // the painted label
    button->setFixedSize(44, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setPainter([](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::titleColor());
        // The radius of 12 is half the 24 px height, which makes both ends half circles.
        p.drawRoundedRect(QRectF(r), 12, 12);
        QFont f;
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(ThemeUtil::containerColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("完成"));
    });
    button->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    return button;
}

// The state is not stored in the button: filled is asked on each paint, so after it changes the
// caller must call update(). An empty filled counts as not filled.
MouseHover* BookMenuModeKit::pillButton(const QString& label, EditorConfigLogic* config, std::function<bool()> filled,
                                        std::function<void()> onTap) {
    auto* button = new MouseHover;
    button->setFixedSize(44, 24);
    button->setCursor(Qt::PointingHandCursor);
    QPointer<EditorConfigLogic> c(config);
    button->setPainter([label, c, filled](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        QFont f;
        f.setPixelSize(12);
        p.setFont(f);
        // Moved in by half a pixel so that the 1 px border falls on whole pixels and is not
        // blurred: the 44 x 24 button gets a 43 x 23 box starting at 0.5.
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        if (filled && filled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::accentColor());
            p.drawRoundedRect(box, 12, 12);
            p.setPen(Qt::white);
        } else {
            p.setPen(QPen(BookMenuModeColors::from(c).divider, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 12, 12);
            p.setPen(ThemeUtil::titleColor());
        }
        p.drawText(r, Qt::AlignCenter, label);
    });
    button->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) onTap();
    });
    return button;
}

// The id is taken by value because the coroutine may be suspended at co_await after the caller's
// string is gone. The options and the table object live in the coroutine frame for the same
// reason.
QCoro::Task<std::optional<BookEntity>> BookMenuModeKit::loadBook(QString bookId) {
    BookFindOptions options;
    options.isDeleted = false;
    options.isExpunged = false;
    TBBook books;
    std::optional<BookEntity> book = co_await books.findBook(bookId, true, options);
    co_return book;
}

// Without an earlier load the flags stay as loaded. Otherwise every flag is overwritten: if A was
// open and B closed, a fresh A, B and new C come out as open, closed and closed. Matching is by
// id, so ids changed by a repair must be remapped in the earlier book first.
void BookMenuModeKit::keepExpanded(BookEntity& fresh, const std::optional<BookEntity>& earlier) {
    if (!earlier) return;
    QSet<QString> open;
    for (const VolumeEntity& v : earlier->volumeList) {
        if (v.isExpanded) open.insert(v.id.value());
    }
    for (VolumeEntity& v : fresh.volumeList) {
        v.isExpanded = open.contains(v.id.value());
    }
}

// The first key is 1. The atomic counter keeps keys distinct within the process even when threads
// ask at once; they are not stable across runs.
quint64 BookMenuModeKit::nextKey() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// Replaces any keys already present, so a key held from before this call no longer finds its
// entry. Chapters inside volumes, chapters outside them and the outline are all covered.
void BookMenuModeKit::assignKeys(BookEntity& book) {
    for (VolumeEntity& v : book.volumeList) {
        v.key = nextKey();
        for (ChapterEntity& c : v.chapterList) c.key = nextKey();
    }
    for (ChapterEntity& c : book.chapterList) c.key = nextKey();
    for (ChapterEntity& c : book.outlineList) c.key = nextKey();
}

// Each id is looked up once in the map for its kind, and an id without an entry stays as it is.
// The book's own id, its group and its recent chapter are mapped even when outlineOnly is set.
void BookMenuModeKit::remap(BookEntity& book, const SyncIdentityRepairResult& result, bool outlineOnly) {
    const IdReplacements books = result.bookReplacements();
    const IdReplacements volumes = result.volumeReplacements();
    const IdReplacements chapters = result.chapterReplacements();
    const IdReplacements groups = result.replacementsFor(QStringLiteral("group"));
    book.id = remapped(books, book.id.value());
    book.groupId = remapped(groups, book.groupId);
    book.recentChapterId = remapped(chapters, book.recentChapterId);
    // A chapter carries three ids of different kinds, and each needs its own map. Mapping only the
    // chapter's id would leave it pointing at a replaced book or volume.
    auto chapter = [&](ChapterEntity& c) {
        c.id = remapped(chapters, c.id.value());
        c.bookId = remapped(books, c.bookId.value());
        c.volumeId = remapped(volumes, c.volumeId);
    };
    for (ChapterEntity& c : book.outlineList) chapter(c);
    // The outline is done by now; with outlineOnly the volumes and the chapter list keep their old
    // ids.
    if (outlineOnly) return;
    for (VolumeEntity& v : book.volumeList) {
        v.id = remapped(volumes, v.id.value());
        v.bookId = remapped(books, v.bookId.value());
        for (ChapterEntity& c : v.chapterList) chapter(c);
    }
    for (ChapterEntity& c : book.chapterList) chapter(c);
}

// Unlike remap(), this needs no repair result at hand: it asks SyncUtil for each id by kind, so it
// suits a single chapter held outside a loaded tree.
void BookMenuModeKit::resolveChapter(ChapterEntity& chapter) {
    chapter.id = SyncUtil::resolveIdentity(QStringLiteral("chapter"), chapter.id.value());
    chapter.bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), chapter.bookId.value());
    chapter.volumeId = SyncUtil::resolveIdentity(QStringLiteral("volume"), chapter.volumeId);
}

namespace {

// Enter on a row that has only a menu opens it, as the Menu key does.
bool menuOnEnter(PressTarget& row, QKeyEvent* e) {
    // The keypad's Enter arrives with KeypadModifier set, so that flag is masked out; any other
    // modifier leaves the key to the default handling. Space counts as Enter here.
    const bool enter = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
                       (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space);
    // A row that can be pressed is left to PressableWidget, so Enter taps it instead of opening
    // the menu.
    if (!enter || row.canPress() || !row.canShowMenu()) return false;
    // Auto-repeat is still consumed but does not open the menu again while the key is held down.
    if (!e->isAutoRepeat()) row.showMenu();
    e->accept();
    return true;
}

} // namespace

BookMenuModeRow::BookMenuModeRow(EditorConfigLogic* config, QWidget* parent)
    : PressableWidget(parent), _config(config) {
    setFixedHeight(BookMenuModeKit::rowHeight);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setAccessibleRole(QAccessible::ListItem);
}

// A row without an arrow passes nullopt, so it reports no expanded state at all, which differs
// from reporting a collapsed one.
void BookMenuModeRow::setArrow(Arrow arrow) {
    _arrow = arrow;
    setAccessibleExpanded(arrow == Arrow::none ? std::nullopt : std::optional<bool>(arrow == Arrow::expanded));
    update();
}

// Called by the title, label and detail setters, so the spoken name follows the painted texts.
// Empty parts are dropped to avoid doubled commas: title "第一卷", no label and details "3章" and
// "900字" give "第一卷，3章，900字".
void BookMenuModeRow::refreshName() {
    QStringList parts{_title, _label};
    parts << _details;
    parts.removeAll(QString());
    setAccessibleName(parts.join(QStringLiteral("，")));
    update();
}

void BookMenuModeRow::keyPressEvent(QKeyEvent* e) {
    if (!menuOnEnter(*this, e)) PressableWidget::keyPressEvent(e);
}

void BookMenuModeRow::setTrailing(QWidget* widget, int width) {
    // deleteLater() puts the deletion off to the event loop, so the trailing widget can be
    // replaced even from one of its own handlers.
    if (_trailing) _trailing->deleteLater();
    _trailing = widget;
    _trailingWidth = width;
    if (_trailing) {
        _trailing->setParent(this);
        // Placed by hand, since the row has no layout: in a 300 px row with a right inset of 10, a
        // 40 px widget starts at x 250. resizeEvent() repeats the same sum and must stay in step
        // with it.
        _trailing->setGeometry(this->width() - _rightInset - width, 0, width, height());
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        _trailing->show();
    }
    update();
}

void BookMenuModeRow::resizeEvent(QResizeEvent*) {
    if (_trailing) _trailing->setGeometry(width() - _rightInset - _trailingWidth, 0, _trailingWidth, height());
}

// An arrow takes 20 px, its 14 px icon and a 6 px gap. A volume row 300 px wide with inset 15 and
// no trailing widget gets its title at x 35 with 260 px of room, the last 5 px being a gap at the
// right.
QRect BookMenuModeRow::titleRect() const {
    const int left = _leftInset + (_arrow == Arrow::none ? 0 : 20);
    return QRect(left, 8, std::max(0, width() - left - _rightInset - _trailingWidth - 5), 18);
}

static QFont modeRowFont(int px) {
    QFont f;
    f.setPixelSize(px);
    return f;
}

// The label is kept whole and the title gives way: with 260 px of room and a 40 px label, the
// title is cut to 260 - 8 - 40 = 212 px. Painting, the tooltip and isTitleElided() all go through
// this, so they agree.
QString BookMenuModeRow::displayedTitle() const {
    const QRect r = titleRect();
    int room = r.width();
    if (!_label.isEmpty()) room -= 8 + QFontMetrics(modeRowFont(10)).horizontalAdvance(_label);
    return QFontMetrics(modeRowFont(13)).elidedText(_title, Qt::ElideRight, std::max(0, room));
}

bool BookMenuModeRow::isTitleElided() const {
    return displayedTitle() != _title;
}

// dragSlot is a dynamic property set from outside; while unset it reads as false. Changing it does
// not repaint the row by itself, so whoever sets it must also call update().
void BookMenuModeRow::paintEvent(QPaintEvent*) {
    // The slot of a row being dragged stays empty.
    if (property("dragSlot").toBool()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BookMenuModeColors colors = BookMenuModeColors::from(_config);
    if (_hovering) p.fillRect(rect(), colors.hover);
    if (_arrow != Arrow::none) {
        const bool open = _arrow == Arrow::expanded;
        const QImage icon = SvgAssetWidget::render(
            QStringLiteral("assets/svgs/") + (open ? "arrow_down.svg" : "arrow_right.svg"), QSizeF(14, 14),
            open ? ThemeUtil::accentColor() : ThemeUtil::titleColor(), devicePixelRatioF());
        p.drawImage(QRectF(_leftInset, (height() - 14) / 2.0, 14, 14), icon);
    }
    const QRect r = titleRect();
    const QString shown = displayedTitle();
    p.setFont(modeRowFont(13));
    p.setPen(ThemeUtil::titleColor());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (!_label.isEmpty()) {
        // Starts 8 px after the title as shown, the same gap displayedTitle() set aside, so the
        // label fits to the right of a cut title.
        const int x = r.left() + QFontMetrics(modeRowFont(13)).horizontalAdvance(shown) + 8;
        p.setFont(modeRowFont(10));
        p.setPen(ThemeUtil::accentColor());
        p.drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
    }
    p.setFont(modeRowFont(10));
    p.setPen(colors.secondaryText);
    int x = r.left();
    const QFontMetrics small(modeRowFont(10));
    // The details share one line from left to right with 15 px between them: from x 35, a part 20
    // px wide puts the next at 70. Each is cut to the room left, and once none is left the rest
    // are skipped.
    for (const QString& part : _details) {
        const int room = r.right() - x;
        if (room <= 0) break;
        const QString text = small.elidedText(part, Qt::ElideRight, room);
        p.drawText(QRect(x, 28, room, 14), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += small.horizontalAdvance(text) + 15;
    }
    // Set while painting because whether the title is cut depends on the current width. An empty
    // string removes the tooltip when the title fits again.
    setToolTip(shown != _title ? _title : QString());
}

void BookMenuModeRow::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void BookMenuModeRow::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

// A release outside the row counts as a cancelled click. The menu handler gets global coordinates,
// as showMenu() also gives it.
void BookMenuModeRow::mouseReleaseEvent(QMouseEvent* e) {
    if (!rect().contains(e->position().toPoint())) return;
    if (e->button() == Qt::LeftButton && _onTap) _onTap();
    if (e->button() == Qt::RightButton && _onSecondaryTap) _onSecondaryTap(e->globalPosition().toPoint());
}

BookMenuModeRow* BookMenuModeRow::volume(EditorConfigLogic* config, const VolumeEntity& volume) {
    auto* row = new BookMenuModeRow(config);
    row->setObjectName(QStringLiteral("volumeRow:") + volume.id.value());
    // With the arrow's 20 px the volume's title starts at 35. Chapters have no arrow, so their
    // inset is where their title starts: 45 inside a volume, 30 outside one.
    row->setLeftInset(15);
    row->setArrow(volume.isExpanded ? Arrow::expanded : Arrow::collapsed);
    row->setTitle(volume.title.value());
    row->setDetails({QStringLiteral("%1章").arg(volume.chapterCount()), QStringLiteral("%1字").arg(volume.wordCount())});
    return row;
}

BookMenuModeRow* BookMenuModeRow::chapter(EditorConfigLogic* config, const ChapterEntity& chapter, bool inVolume) {
    auto* row = new BookMenuModeRow(config);
    row->setObjectName(QStringLiteral("chapterRow:") + chapter.id.value());
    row->setLeftInset(inVolume ? 45 : 30);
    row->setTitle(chapter.title.value());
    row->setDetails({QStringLiteral("%1字").arg(chapter.wordCount), BookMenuTimeUtil::format(chapter)});
    return row;
}

// The entries of lines and layout belong together by index, the first being the title.
BookMenuTrashRow::BookMenuTrashRow(EditorConfigLogic* config, QStringList lines, QList<Line> layout,
                                   std::function<void(QPoint)> onMenu)
    : _config(config), _lines(std::move(lines)), _layout(std::move(layout)), _onMenu(std::move(onMenu)) {
    setAttribute(Qt::WA_Hover);
    setAccessibleRole(QAccessible::ListItem);
    setFocusPolicy(Qt::TabFocus);
    // Copied from the member, since the lines parameter has already been moved from.
    QStringList parts = _lines;
    parts.removeAll(QString());
    setAccessibleName(parts.join(QStringLiteral("，")));
}

void BookMenuTrashRow::keyPressEvent(QKeyEvent* e) {
    if (!menuOnEnter(*this, e)) PressableWidget::keyPressEvent(e);
}

void BookMenuTrashRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BookMenuModeColors colors = BookMenuModeColors::from(_config);
    if (underMouse()) p.fillRect(rect(), colors.hover);
    const int left = 20;
    const int room = std::max(0, width() - left - 15);
    // Goes by the layout, not the texts: a missing text paints as empty, while a text without a
    // layout entry is not painted but is still part of the accessible name.
    for (int i = 0; i < _layout.size(); ++i) {
        const Line& line = _layout[i];
        QFont font;
        font.setPixelSize(line.pixelSize);
        font.setWeight(i == 0 ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(i == 0 ? ThemeUtil::titleColor() : colors.secondaryText);
        p.drawText(QRect(left, line.top, room, line.height), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(_lines.value(i), Qt::ElideRight, room));
    }
}

// The hover fill is read from underMouse() during painting, so entering and leaving must each ask
// for a repaint. WA_Hover, set in the constructor, is what makes these events arrive.
bool BookMenuTrashRow::event(QEvent* e) {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return PressableWidget::event(e);
}

void BookMenuTrashRow::mouseReleaseEvent(QMouseEvent* e) {
    // Only the right button acts; a left click does nothing.
    if (e->button() == Qt::RightButton && rect().contains(e->position().toPoint()) && _onMenu) {
        _onMenu(e->globalPosition().toPoint());
    }
}
