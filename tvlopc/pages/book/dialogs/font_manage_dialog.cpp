/*
 * Lists the known fonts and lets the user apply, import, rename and delete them.
 * FontManageDialog::show() opens a card with a FontManageContent, which filters the fonts held by
 * ThemeUtil and gives the result to FontManageList. The list paints just the rows in view and
 * reports clicks through callbacks. The content answers them with coroutines that change
 * ThemeUtil's state, call the caller's onChanged and redraw. These coroutines keep a copy of
 * onChanged and a QPointer to the content, because the dialog may be closed while they wait.
 */
#include "pages/book/dialogs/font_manage_dialog.h"

#include "platform/file_picker/file_picker.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/theme_font_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <algorithm>

namespace {
constexpr const char* fontsFolder = "tvlo_fonts";

// An entry without a family reads as an empty string, which is also what the font setting holds
// for the default font. The comparisons for the current font depend on that.
QString fmFamily(const DynamicFontEntity& e) {
    return e.fontFamily.has_value() ? *e.fontFamily : QString();
}
QString fmName(const DynamicFontEntity& e) {
    return e.fontName.has_value() ? *e.fontName : QString();
}
QFont fmFont(int px, int weight = 400) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// A badge: filled with the title colour (strong) or outlined (plain).
double paintBadge(QPainter& p, double x, double cy, const QString& text, bool strong) {
    const QFont f = fmFont(10);
    // Five pixels of room on either side of the text. The width is returned so the caller can
    // place the next badge behind this one.
    const double w = QFontMetricsF(f).horizontalAdvance(text) + 10;
    const QRectF r(x, cy - 8, w, 16);
    p.setFont(f);
    if (strong) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::titleColor());
        p.drawRoundedRect(r, 3, 3);
        p.setPen(ThemeUtil::containerColor());
    } else {
        p.setPen(QPen(ThemeUtil::subtitleColor(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.setPen(ThemeUtil::subtitleColor());
    }
    p.drawText(r, Qt::AlignCenter, text);
    return w;
}

// filled is a function, asked at each paint, and not a fixed flag. A filter button therefore
// changes its look through a plain update() once the filter has changed.
MouseHover* fmButton(const QString& text, QSize size, std::function<bool()> filled, std::function<void()> onTap,
                     QWidget* parent) {
    auto* b = new MouseHover(parent);
    b->setFixedContentSize(size);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(text);
    b->setPainter([text, filled](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = filled();
        p.setPen(on ? Qt::NoPen : QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(on ? QColor::fromRgba(0xFF0099FF) : (hovering ? ThemeUtil::pageBgColor() : ThemeUtil::containerColor()));
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.setFont(fmFont(12));
        p.setPen(on ? QColor(Qt::white) : ThemeUtil::titleColor());
        p.drawText(r, Qt::AlignCenter, text);
    });
    b->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return b;
}
} // namespace

// ---- the rules ----

QList<DynamicFontEntity> FontManageDialog::visibleEntries(const QList<DynamicFontEntity>& all, FontManageFilter filter,
                                                          const QString& query) {
    // Spaces around the query and its case do not matter: " ARIAL " finds "Arial Black". An empty
    // query lets through everything the filter passes.
    const QString q = query.trimmed().toLower();
    QList<DynamicFontEntity> out;
    for (const DynamicFontEntity& e : all) {
        bool pass = true;
        switch (filter) {
        case FontManageFilter::all:
            break;
        case FontManageFilter::imported:
            pass = ThemeUtil::isImportedFont(e);
            break;
        case FontManageFilter::system:
            pass = ThemeUtil::isSystemFont(e);
            break;
        case FontManageFilter::builtIn:
            pass = ThemeUtil::isBuiltInFont(e);
            break;
        }
        if (pass && !q.isEmpty()) {
            // A match in either the display name or the family is enough, so a renamed font can
            // still be found by its family.
            pass = fmName(e).toLower().contains(q) || fmFamily(e).toLower().contains(q);
        }
        if (pass) {
            out << e;
        }
    }
    return out;
}

bool FontManageDialog::isCurrent(const DynamicFontEntity& entry) {
    return fmFamily(entry) == ThemeUtil::customFontFamily();
}

// Builds a name that is not yet taken in the fonts folder. For a.ttf it is the time stamp, a
// hyphen and a.ttf; if that exists, the part behind the stamp becomes "a (2).ttf", then "a
// (3).ttf". Nothing is created here.
QString FontManageDialog::storedFileName(const QString& fileName, qint64 nowMs) {
    // The time is written with hyphens because Windows does not allow colons in file names.
    const QString stamp = TimeUtil::format(nowMs, QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    const QString name = stamp + QLatin1Char('-') + fileName;
    const QFileInfo info(fileName);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // Only the last suffix is split off, so the number goes in front of it: my.font.ttf gives the
    // base my.font and the suffix .ttf. A name without a suffix is used whole.
    const QString base = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size());
    QString candidate = name;
    for (int n = 2; QFile::exists(FileUtil::absolutePath(QString::fromLatin1(fontsFolder) + QLatin1Char('/') + candidate));
         ++n) {
        candidate = stamp + QLatin1Char('-') + base + QStringLiteral(" (%1)").arg(n) + suffix;
    }
    return candidate;
}

// ---- the list ----

FontManageList::FontManageList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fontManageList"));
    // Without tracking, Qt sends move events only while a button is held, and the hover row would
    // not follow the mouse.
    setMouseTracking(true);
    _bar = new QScrollBar(Qt::Vertical, this);
    DialogFrame::styleThinScrollBar(_bar);
    // The value of the bar is the scroll offset in pixels and the only place it is kept. Painting
    // and hit tests read it there, so a change needs no more than a repaint.
    connect(_bar, &QScrollBar::valueChanged, this, [this] { update(); });
}

void FontManageList::setEntries(QList<DynamicFontEntity> entries) {
    _entries = std::move(entries);
    // The default font is the one entry without a family: an empty setting makes it current.
    const QString family = ThemeUtil::customFontFamily();
    // Runs parallel to _entries, one flag for each row. The flags are worked out only here, so a
    // change of font shows once the content passes the entries in again through redraw().
    _current.clear();
    for (const DynamicFontEntity& e : _entries) {
        _current << (fmFamily(e) == family);
    }
    syncBar();
    update();
}

// Needed whenever the number of entries or the height changes. If rows were 60 px high, ten of
// them in a height of 400 would give a range of 0 to 200. When the list gets shorter, the new
// range also pulls the old offset back into bounds.
void FontManageList::syncBar() {
    const int total = int(_entries.size()) * rowHeight;
    _bar->setRange(0, std::max(0, total - height()));
    _bar->setPageStep(height());
    _bar->setSingleStep(rowHeight / 2);
    _bar->setVisible(total > height());
}

void FontManageList::resizeEvent(QResizeEvent*) {
    // The bar takes the right 6 px, which rowRect() leaves free.
    _bar->setGeometry(width() - 6, 0, 6, height());
    syncBar();
}

void FontManageList::wheelEvent(QWheelEvent* e) {
    // One notch of a common wheel is 120 units and moves the list by 60 px. Turning up gives a
    // positive delta and so a smaller offset; setValue() keeps it within the range.
    _bar->setValue(_bar->value() - e->angleDelta().y() / 2);
}

// Rounds down, so a row cut off by the top edge counts as the first. With rows of 60 px and an
// offset of 90 this is row 1, which rowRect() then places at y = -30.
int FontManageList::firstRow() const {
    return _bar->value() / rowHeight;
}

QRect FontManageList::rowRect(int row) const {
    return {0, row * rowHeight - _bar->value(), width() - 6, rowHeight};
}

// Painting and clicks both take the buttons from here, so what is drawn and what reacts agree. A
// row out of range, or a button the font does not have, gives an empty rectangle, which contains
// no point.
QRect FontManageList::buttonRect(int row, Button button) const {
    if (row < 0 || row >= _entries.size()) {
        return {};
    }
    const QRect r = rowRect(row);
    const bool imported = ThemeUtil::isImportedFont(_entries[row]);
    // right is the last pixel still free, and each call of take() moves it left by the button and
    // a gap of 8, so the order of the calls is the order from the right. In a list 600 wide, an
    // imported font gets delete at 534 to 581, rename at 468 to 525 and use at 398 to 459. For
    // other fonts, use takes 520 to 581.
    int right = r.right() - 12;
    auto take = [&](int w) {
        const QRect b(right - w + 1, r.center().y() - 13, w, 26);
        right -= w + 8;
        return b;
    };
    const QRect removeRect = imported ? take(48) : QRect();
    const QRect renameRect = imported ? take(58) : QRect();
    const QRect useRect = take(62);
    switch (button) {
    case Button::use:
        return useRect;
    case Button::rename:
        return renameRect;
    case Button::remove:
        return removeRect;
    }
    return {};
}

void FontManageList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Counts the rows drawn by this paint, which depends on the height of the list and not on the
    // number of fonts.
    _painted = 0;
    // Includes the row cut off by the bottom edge. An empty list gives -1, so the loop does not
    // run.
    const int last = std::min<int>(int(_entries.size()) - 1, (_bar->value() + height()) / rowHeight);
    for (int i = firstRow(); i <= last; ++i) {
        ++_painted;
        const DynamicFontEntity& e = _entries[i];
        const QRect r = rowRect(i);
        const bool current = _current.value(i);
        if (i == _hover) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        if (i > 0) {
            p.fillRect(QRect(r.left() + 12, r.top(), r.width() - 24, 1), ThemeUtil::containerSeparatorColor());
        }
        const QRect use = buttonRect(i, Button::use);
        const int textRight = (ThemeUtil::isImportedFont(e) ? buttonRect(i, Button::rename) : use).left() - 12;
        // The name in the entry's own font.
        QFont own = fmFont(15, 500);
        own.setFamilies(ThemeUtil::fontFamilies(fmFamily(e)));
        p.setFont(own);
        p.setPen(ThemeUtil::titleColor());
        const QFontMetricsF m(own);
        const QString source = ThemeUtil::fontSourceName(e);
        // Reserves room for the badges before the name is shortened. The 16 px are the badge's own
        // padding of 10 and the gap of 6 behind it; the second badge counts only for the current
        // font.
        const double badges = QFontMetricsF(fmFont(10)).horizontalAdvance(source) + 16 +
                              (current ? QFontMetricsF(fmFont(10)).horizontalAdvance(QStringLiteral("当前")) + 16 : 0);
        // The name gets at least 20 px, however little the badges leave.
        const double nameRoom = std::max(20.0, textRight - 14 - badges);
        const QString name = m.elidedText(fmName(e), Qt::ElideRight, nameRoom);
        const double cy = r.top() + 20;
        // drawText() with a point expects the baseline. With an ascent of 14 and a descent of 4 it
        // lies 5 px below cy, which centres the text on the same line as the badges.
        p.drawText(QPointF(14, cy + (m.ascent() - m.descent()) / 2), name);
        double x = 14 + m.horizontalAdvance(name) + 8;
        x += paintBadge(p, x, cy, source, ThemeUtil::isImportedFont(e)) + 6;
        if (current) {
            paintBadge(p, x, cy, QStringLiteral("当前"), true);
        }
        p.setFont(fmFont(11));
        p.setPen(ThemeUtil::subtitleColor());
        const QString family = fmFamily(e).isEmpty() ? QStringLiteral("使用系统默认字体") : fmFamily(e);
        p.drawText(QRectF(14, r.top() + 32, textRight - 14, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(family, Qt::ElideRight, textRight - 14));
        auto drawButton = [&](const QRect& b, const QString& text, bool enabled, QColor color) {
            p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
            p.setBrush(ThemeUtil::containerColor());
            p.drawRoundedRect(QRectF(b).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            p.setFont(fmFont(12));
            p.setPen(enabled ? color : ThemeUtil::placeholderColor());
            p.drawText(b, Qt::AlignCenter, text);
        };
        // Greyed out for the current font, in step with mousePressEvent(), which ignores a click
        // there.
        drawButton(use, current ? QStringLiteral("使用中") : QStringLiteral("使用"), !current, ThemeUtil::titleColor());
        if (ThemeUtil::isImportedFont(e)) {
            drawButton(buttonRect(i, Button::rename), QStringLiteral("重命名"), true, ThemeUtil::titleColor());
            drawButton(buttonRect(i, Button::remove), QStringLiteral("删除"), true, ThemeUtil::errorColor());
        }
    }
}

void FontManageList::mouseMoveEvent(QMouseEvent* e) {
    const int row = (int(e->position().y()) + _bar->value()) / rowHeight;
    // Below the last row no row is marked. A repaint follows only when the row changes, not on
    // every move of the mouse.
    const int hover = row < _entries.size() ? row : -1;
    if (hover != _hover) {
        _hover = hover;
        update();
    }
}

void FontManageList::leaveEvent(QEvent*) {
    _hover = -1;
    update();
}

void FontManageList::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = e->position().toPoint();
    const int row = (pos.y() + _bar->value()) / rowHeight;
    if (row < 0 || row >= _entries.size()) {
        return;
    }
    // A copy, because a callback can lead to setEntries(), which replaces the list the entry came
    // from.
    const DynamicFontEntity entry = _entries[row];
    if (ThemeUtil::isImportedFont(entry)) {
        if (buttonRect(row, Button::rename).contains(pos)) {
            if (onRename) {
                onRename(entry);
            }
            // Returns even without a callback, so a click on this button does not fall through and
            // apply the font.
            return;
        }
        if (buttonRect(row, Button::remove).contains(pos)) {
            if (onDelete) {
                onDelete(entry);
            }
            return;
        }
    }
    // The row and its "使用" apply a font that is not current; the current row ignores clicks.
    if (!_current.value(row) && onUse) {
        onUse(entry);
    }
}

// ---- the content ----

FontManageContent::FontManageContent(std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("fontManageDialog"));
    setFixedSize(FontManageDialog::width, FontManageDialog::height);
    // The background stays unpainted so that the rounded card behind the content shows through.
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 18, 24, 18);
    column->setSpacing(12);

    auto* top = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto* title = DialogFrame::themedLabel(QStringLiteral("字体管理"), 18, this, [] { return ThemeUtil::titleColor(); }, true);
    titles->addWidget(title);
    _summary = DialogFrame::themedLabel(QString(), 12, this, [] { return ThemeUtil::subtitleColor(); });
    _summary->setObjectName(QStringLiteral("fontManageSummary"));
    titles->addWidget(_summary);
    top->addLayout(titles, 1);
    auto* close = DialogFrame::closeButton([] { OverlayManager::instance().close(QString::fromLatin1(FontManageDialog::tag)); }, this);
    top->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(top);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(8);
    auto* searchBox = new QWidget(this);
    searchBox->setObjectName(QStringLiteral("fontSearchBox"));
    searchBox->setFixedHeight(32);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 0, 6, 0);
    searchRow->setSpacing(6);
    searchRow->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/article_search.svg"), 14, ThemeUtil::subtitleColor(), searchBox));
    _search = new QLineEdit(searchBox);
    _search->setObjectName(QStringLiteral("fontSearchField"));
    _search->setPlaceholderText(QStringLiteral("搜索字体名称或字体族"));
    _search->setFrame(false);
    _search->setFont(fmFont(13));
    QPalette pal = _search->palette();
    _search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    pal.setColor(QPalette::Text, ThemeUtil::titleColor());
    pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
    _search->setPalette(pal);
    DesktopEditableTextContextMenu::install(_search);
    searchRow->addWidget(_search, 1);
    auto* clear = new MouseHover(searchBox);
    clear->setObjectName(QStringLiteral("fontSearchClear"));
    clear->setFixedContentSize(QSize(18, 18));
    clear->setCursor(Qt::PointingHandCursor);
    clear->setPainter([](QPainter& p, const QRect& r, bool) {
        p.drawImage(QRectF(r).adjusted(3, 3, -3, -3),
                    SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12), ThemeUtil::subtitleColor(),
                                           p.device()->devicePixelRatioF()));
    });
    // Clearing the field emits textChanged, which brings redraw() and hides this button again.
    clear->setOnTap([this](QWidget*, QPoint) { _search->clear(); });
    clear->hide();
    _clear = clear;
    searchRow->addWidget(clear);
    toolbar->addWidget(searchBox, 1);
    searchBox->setAttribute(Qt::WA_StyledBackground);
    // Written with its alpha part, in the form #AARRGGBB that Qt style sheets read, so a
    // translucent separator colour keeps its transparency.
    const QString outline = ThemeUtil::containerSeparatorColor().name(QColor::HexArgb);
    // The selector names the box itself; a rule without it would also put the border around the
    // widgets inside. It has to match the object name set above.
    searchBox->setStyleSheet(QStringLiteral("#fontSearchBox { border: 1px solid %1; border-radius: 6px; }").arg(outline));
    // The order has to follow the values of FontManageFilter, because the index of a button is
    // cast to the filter and compared with the current one.
    const QStringList names{QStringLiteral("全部"), QStringLiteral("导入"), QStringLiteral("系统"), QStringLiteral("内置")};
    for (int i = 0; i < names.size(); ++i) {
        auto* b = fmButton(names[i], QSize(52, 30), [this, i] { return int(_filter) == i; },
                           [this, i] { setFilter(FontManageFilter(i)); }, this);
        b->setObjectName(QStringLiteral("fontFilterButton"));
        _filterButtons << b;
        toolbar->addWidget(b);
    }
    column->addLayout(toolbar);
    connect(_search, &QLineEdit::textChanged, this, [this] { redraw(); });

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("fontListBox"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    // The list and the label for an empty result share this box; redraw() shows just one of them.
    _list = new FontManageList(box);
    boxLayout->addWidget(_list, 1);
    _empty = DialogFrame::themedLabel(QStringLiteral("没有匹配的字体"), 13, box, [] { return ThemeUtil::subtitleColor(); });
    _empty->setObjectName(QStringLiteral("fontListEmpty"));
    static_cast<QLabel*>(_empty)->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(_empty, 1);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#fontListBox { border: 1px solid %1; border-radius: 6px; }").arg(outline));
    column->addWidget(box, 1);
    // The callbacks hold this guarded pointer and do nothing once the content is gone.
    QPointer<FontManageContent> self(this);
    _list->onUse = [self](const DynamicFontEntity& e) {
        if (self) {
            ErrorZone::spawn(self->apply(e));
        }
    };
    _list->onRename = [self](const DynamicFontEntity& e) {
        if (self) {
            self->rename(e);
        }
    };
    _list->onDelete = [self](const DynamicFontEntity& e) {
        if (self) {
            self->remove(e);
        }
    };

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(DialogFrame::themedLabel(QStringLiteral("支持 ttf/otf 字体文件；导入字体只保存在当前设备。"), 12, this,
                                               [] { return ThemeUtil::subtitleColor(); }),
                      1);
    auto* import = fmButton(QStringLiteral("导入字体文件"), QSize(112, 32), [] { return true; },
                            [self] {
                                if (self) {
                                    ErrorZone::spawn(self->importFile());
                                }
                            },
                            this);
    import->setObjectName(QStringLiteral("fontImportButton"));
    bottom->addWidget(import);
    column->addLayout(bottom);

    // Brings in changes to the font list that were not made through this dialog. Together with the
    // redraw at the end of each action the content may be redrawn twice, which does no harm since
    // redraw() starts from the current state.
    connect(&ThemeUtil::fontListNotifier(), &FontListNotifier::revisionChanged, this, [this] { redraw(); });
    redraw();
}

// Counts all known fonts, whatever the filter and the search show at the moment.
QString FontManageContent::summaryText() const {
    return QStringLiteral("共 ") + QString::number(ThemeUtil::allFontList().size()) + QStringLiteral(" 款字体，导入字体 ") +
           QString::number(ThemeUtil::importFontList().size());
}

void FontManageContent::setFilter(FontManageFilter filter) {
    _filter = filter;
    redraw();
}

// Works everything out again from ThemeUtil, the filter and the search text, so it can be called
// after any change. The filter buttons are repainted too, as they find out only while painting
// whether they are the chosen one.
void FontManageContent::redraw() {
    _summary->setText(summaryText());
    _clear->setVisible(!_search->text().isEmpty());
    const QList<DynamicFontEntity> visible =
        FontManageDialog::visibleEntries(ThemeUtil::allFontList(), _filter, _search->text());
    _list->setEntries(visible);
    _list->setVisible(!visible.isEmpty());
    _empty->setVisible(visible.isEmpty());
    for (MouseHover* b : _filterButtons) {
        b->update();
    }
}

// onChanged is copied before the wait because the content may be destroyed during it. The caller
// then still learns of the new font; only the redraw is left out.
QCoro::Task<void> FontManageContent::apply(DynamicFontEntity entry) {
    QPointer<FontManageContent> self(this);
    const std::function<void()> onChanged = _onChanged;
    QCoro::Task<void> change = ThemeUtil::changeFont(entry);
    co_await change;
    if (onChanged) {
        onChanged();
    }
    if (self) {
        self->redraw();
    }
}

QCoro::Task<void> FontManageContent::importFile() {
    const std::optional<QString> path = FilePicker::instance().openFile(
        FilePickerTypeGroup{QStringLiteral("font"), {QStringLiteral("ttf"), QStringLiteral("otf")}, {}, {}});
    // No path means the user closed the picker without a choice.
    if (!path) {
        co_return;
    }
    QCoro::Task<void> import = importBytesFrom(*path);
    co_await import;
}

// Goes from the file to the listed font in four steps: read the bytes, register them as a font,
// store them in the fonts folder, add the entry. A step that fails shows a toast and ends the
// import, and a file already stored is deleted again if the entry cannot be added.
QCoro::Task<void> FontManageContent::importBytesFrom(QString path) {
    QPointer<FontManageContent> self(this);
    const std::function<void()> onChanged = _onChanged;
    // The file is read on a thread of the pool so that a large font does not hold up the window.
    // The lambda takes only the path and touches no widget.
    auto reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QByteArray bytes = f.readAll();
        // readAll() has no error result of its own and may return part of the file, so the state
        // of the file decides.
        if (f.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        return bytes;
    });
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes) {
        HUDUtil::showToast(QStringLiteral("读取字体文件失败"));
        co_return;
    }
    const QString fileName = QFileInfo(path).fileName();
    // Each import gets a new id to be registered under, so importing the same file twice gives two
    // separate fonts.
    const QString familyId = IDUtil::getId();
    // A file the system cannot load as a font would be listed and "used" while the editor
    // draws the default font: refuse it before anything is stored.
    if (!ThemeUtil::registerFontData(familyId, *bytes)) {
        HUDUtil::showToast(QStringLiteral("该文件不是可用的字体"));
        co_return;
    }
    const QString stored = FontManageDialog::storedFileName(fileName, TimeUtil::currentMilliseconds());
    // Stays empty if saving throws, so the test below catches that case along with an empty path
    // returned by the call.
    QString relative;
    try {
        QCoro::Task<QString> save = FileUtil::saveFileToSandBox(*bytes, stored, QString::fromLatin1(fontsFolder));
        relative = co_await save;
    } catch (const std::exception& error) {
        LogUtil::e(QStringLiteral("保存字体文件失败: ") + QString::fromUtf8(error.what()), std::nullopt, false);
    }
    if (relative.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("保存字体文件失败"));
        co_return;
    }
    DynamicFontEntity entry(fileName, familyId, DynamicFontEntity::imported, relative);
    // Deleting the stored file has to be awaited, which a catch block does not allow. The flag
    // carries the failure out of it.
    bool imported = true;
    try {
        QCoro::Task<void> add = ThemeUtil::importFont(entry);
        co_await add;
    } catch (const std::exception& error) {
        imported = false;
        LogUtil::e(QStringLiteral("导入字体失败: ") + QString::fromUtf8(error.what()), std::nullopt, false);
    }
    if (!imported) {
        // Without its entry the file would stay in the fonts folder with nothing in the list to
        // remove it by.
        QCoro::Task<void> cleanup = FileUtil::deleteFileFromSandBox(relative);
        co_await cleanup;
        HUDUtil::showToast(QStringLiteral("保存字体文件失败"));
        co_return;
    }
    if (onChanged) {
        onChanged();
    }
    if (self) {
        // Switches to the imported fonts so the new one is among those shown; setFilter() redraws
        // as well. A search text still in the field goes on applying.
        self->setFilter(FontManageFilter::imported);
    }
}

void FontManageContent::rename(const DynamicFontEntity& entry) {
    QPointer<FontManageContent> self(this);
    const std::function<void()> onChanged = _onChanged;
    SingleFieldDialog d;
    d.title = QStringLiteral("重命名导入字体");
    d.initialText = fmName(entry);
    d.hintText = QStringLiteral("请输入字体在列表中的显示名称");
    d.confirmText = QStringLiteral("保存");
    d.onConfirm = [self, onChanged, entry](const QString& name) {
        // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters
        // are copied into the coroutine and live as long as it does, while captures would belong
        // to the lambda object, which is gone at the end of this statement.
        ErrorZone::spawn([](DynamicFontEntity e, QString n, QPointer<FontManageContent> s,
                            std::function<void()> changed) -> QCoro::Task<void> {
            QCoro::Task<void> renaming = ThemeUtil::renameFontName(e, n);
            co_await renaming;
            if (changed) {
                changed();
            }
            if (s) {
                s->redraw();
            }
        }(entry, name, self, onChanged));
    };
    d.show();
}

void FontManageContent::remove(const DynamicFontEntity& entry) {
    QPointer<FontManageContent> self(this);
    // Decides only the wording of the question. removeConfirmed() compares again, because the font
    // in use may change while the question is open.
    const bool inUse = fmFamily(entry) == ThemeUtil::customFontFamily();
    CustomAlertDialog d;
    d.title = QStringLiteral("删除导入字体");
    d.content = inUse ? QStringLiteral("正在使用该字体。删除后将切换为默认字体，字体文件也会从本机移除。")
                      : QStringLiteral("字体文件将从本机移除，删除后需要重新导入才能使用。");
    d.cancelText = QStringLiteral("取消");
    d.confirmText = QStringLiteral("删除");
    d.dismissible = false;
    d.onConfirm = [self, entry] {
        if (self) {
            ErrorZone::spawn(self->removeConfirmed(entry));
        }
    };
    d.show();
}

// Switches away from the font if it is in use, then deletes it. The entry is passed by value, so
// it outlasts the dialog that asked the question.
QCoro::Task<void> FontManageContent::removeConfirmed(DynamicFontEntity entry) {
    QPointer<FontManageContent> self(this);
    const std::function<void()> onChanged = _onChanged;
    // The font in use goes back to the default before its file goes.
    if (fmFamily(entry) == ThemeUtil::customFontFamily()) {
        // The first entry is taken as the default font, so the order of this list matters here. If
        // the list is empty, the switch is left out and the deletion still goes ahead.
        const QList<DynamicFontEntity> all = ThemeUtil::allFontList();
        if (!all.isEmpty()) {
            QCoro::Task<void> change = ThemeUtil::changeFont(all.first());
            co_await change;
            if (onChanged) {
                onChanged();
            }
        }
    }
    QCoro::Task<void> deleting = ThemeUtil::deleteFont(entry);
    co_await deleting;
    // For a font that was in use this is the second call: the first reported the switch to the
    // default, this one the deletion. onChanged has to cope with both.
    if (onChanged) {
        onChanged();
    }
    if (self) {
        self->redraw();
    }
}

// The tag is the same for every call, and the close button in the content closes the overlay by
// it. A click on the mask does not close the dialog.
void FontManageDialog::show(std::function<void()> onChanged) {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskClickCloses = false;
    OverlayManager::instance().show(
        [onChanged]() -> QWidget* {
            // The card: the content over a rounded, shadowed container.
            class Card : public QWidget {
            public:
                explicit Card(std::function<void()> changed) {
                    // The extra 24 px are 12 on each side for the shadow. The layout margins below
                    // and the inset of the card in paintEvent() use the same 12 and have to change
                    // together with it.
                    setFixedSize(FontManageDialog::width + 24, FontManageDialog::height + 24);
                    auto* l = new QVBoxLayout(this);
                    l->setContentsMargins(12, 12, 12, 12);
                    l->addWidget(new FontManageContent(std::move(changed), this));
                }

            protected:
                void paintEvent(QPaintEvent*) override {
                    QPainter p(this);
                    p.setRenderHint(QPainter::Antialiasing);
                    const QRectF card = QRectF(rect()).adjusted(12, 12, -12, -12);
                    paintCardShadow(p, card, 10, ThemeUtil::containerShadowColor(), 10, 0);
                    p.setPen(Qt::NoPen);
                    p.setBrush(ThemeUtil::containerColor());
                    p.drawRoundedRect(card, 10, 10);
                }
            };
            return new Card(onChanged);
        },
        options);
}
