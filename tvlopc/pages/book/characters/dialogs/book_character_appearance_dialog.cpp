/*
 * Lists the chapters in which a character's names occur, with excerpts, and opens the editor at a
 * chosen match. The content widget builds its frame anew from a few fields (the rows, the loading
 * and scanning flags, the counters); only progress ticks change widgets in place. Loading joins
 * the stored mention rows with their chapters and sorts them as the catalogue does; a rescan
 * rebuilds the book through CharacterMentionService and loads again. The dialog can be closed
 * while a coroutine waits, so the coroutines reach the widget through a guarded pointer that they
 * check after awaiting.
 */
#include "pages/book/characters/dialogs/book_character_appearance_dialog.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "generated/json/json_convert.h"
#include "pages/book/characters/character_mention_service.h"
#include "pages/book/characters/utils/character_color.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace {

// A free coroutine: the guard and the result are its own parameters, so they do not depend on the
// listener's closure, and a repair that arrives after the dialog is gone does nothing.
QCoro::Task<void> appearanceRepair(QPointer<BookCharacterAppearanceContent> content, SyncIdentityRepairResult result) {
    if (!content) {
        co_return;
    }
    QCoro::Task<void> repair = content->_handleIdentityRepair(std::move(result));
    co_await std::move(repair);
}

// White space as the excerpts collapse it (the ECMAScript class, spelled out).
QString appearanceNormalise(const QString& text) {
    // A whole run becomes one space, so a line break followed by an ideographic indent takes up a
    // single character. Runs at the ends are shortened, not trimmed.
    static const QRegularExpression runs(QStringLiteral(
        "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
        "\\x{FEFF}]+"));
    QString out = text;
    out.replace(runs, QStringLiteral(" "));
    return out;
}

// A missing key gives nullopt rather than 0, because callers treat an absent length differently
// from a length of 0.
std::optional<qint64> appearanceInt(const Json& position, const char* key) {
    auto it = position.find(key);
    if (it == position.end()) {
        return std::nullopt;
    }
    return TBBase::parseInt(*it);
}

QString appearanceText(const Json& position, const char* key) {
    auto it = position.find(key);
    if (it == position.end() || it->is_null()) {
        return {};
    }
    return JsonConvert::textForm(*it);
}

// The match positions of one stored row. Text that does not parse or is no array gives an empty
// list; the row is still shown with its stored count, and a tap on it opens the chapter's start.
QList<Json> appearancePositions(const Json& row) {
    QList<Json> out;
    auto it = row.find("positionsJson");
    // An array arrives as itself or as its JSON text.
    const QString text = it == row.end() || it->is_null() ? QStringLiteral("[]")
                         : it->is_array()                 ? JsonUtil::dumpQ(*it)
                                                          : JsonConvert::textForm(*it);
    const std::optional<Json> parsed = JsonUtil::tryParse(text);
    if (!parsed || !parsed->is_array()) {
        return out;
    }
    for (const Json& element : *parsed) {
        // Later code looks up keys in each position, so elements that are not objects are left
        // out.
        if (element.is_object()) {
            out.append(Json(element));
        }
    }
    return out;
}

// Measuring and painting both have to take their font from here, otherwise the widths and heights
// worked out beforehand would not fit the text drawn. Without a custom family the widget's own
// family stays.
QFont appearanceFont(const QWidget* w, int px, int weight = QFont::Normal) {
    QFont f = w->font();
    const QString family = ThemeUtil::customFontFamily();
    if (!family.isEmpty()) {
        f.setFamily(family);
    }
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// An excerpt drawn in at most two lines; a longer one ends the second line with "…".
class AppearanceExcerptView : public QWidget {
public:
    AppearanceExcerptView(AppearanceExcerpt excerpt, QColor highlight, QWidget* parent)
        : QWidget(parent), _excerpt(std::move(excerpt)), _highlight(highlight) {
        setObjectName(QStringLiteral("appearanceExcerpt"));
        // Clicks pass through to the hover row around the excerpt, which carries the tap action.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The full text, even when the painted one is cut; _buildRow copies it to the surrounding
        // row.
        setAccessibleName(_excerpt.before + _excerpt.found + _excerpt.after);
        const QFontMetrics m(appearanceFont(this, 13));
        // Room for two lines even if the excerpt fills one, so all excerpts are equally high and
        // the height does not depend on the width.
        setFixedHeight(int(m.lineSpacing() * 2 + 2));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const AppearanceExcerpt& excerpt() const { return _excerpt; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFont font = appearanceFont(this, 13);
        const QString text = _excerpt.before + _excerpt.found + _excerpt.after;
        QTextCharFormat found;
        found.setForeground(_highlight);
        found.setFontWeight(QFont::DemiBold);
        QList<QTextLayout::FormatRange> formats;
        if (!_excerpt.found.isEmpty()) {
            // The range counts within the joined text, and the leading "…" is part of before: with
            // before "…他对" and found "李明" it starts at 3 and covers 2 code units.
            formats.append({int(_excerpt.before.size()), int(_excerpt.found.size()), found});
        }
        const QFontMetricsF metrics(font);
        const qreal width = this->width();
        const QString ellipsis = QStringLiteral("…");
        // Lays out up to two lines and tells whether the text needs more. The first line gets the
        // full width in both passes and so breaks at the same place; only the second one can be
        // narrowed.
        auto layOut = [&](QTextLayout& layout, qreal secondWidth) {
            layout.setFont(font);
            layout.setFormats(formats);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            int lines = 0;
            bool more = false;
            while (true) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) {
                    break;
                }
                // A third valid line is the proof that the text does not fit. It stays in the
                // layout without a width, which is why the drawing loop below stops at two.
                if (lines == 2) {
                    more = true;
                    break;
                }
                line.setLineWidth(lines == 0 ? width : secondWidth);
                line.setPosition(QPointF(0, lines * metrics.lineSpacing()));
                ++lines;
            }
            layout.endLayout();
            return more;
        };
        p.setPen(ThemeUtil::subtitleColor());
        // First pass with both lines at full width; text that fits is drawn as it is and loses no
        // room to an ellipsis.
        QTextLayout layout(text);
        if (!layOut(layout, width)) {
            layout.draw(&p, QPointF(0, 0));
            return;
        }
        QTextLayout cut(text);
        // With a width of 300 and an ellipsis 13 wide, the second line may take 287, so the
        // ellipsis ends at 300 at the latest. The lower bound of 0 is for widgets narrower than
        // the ellipsis.
        layOut(cut, std::max<qreal>(0, width - metrics.horizontalAdvance(ellipsis)));
        // Only the two laid-out lines are drawn; the rest gives way to the ellipsis.
        for (int i = 0; i < std::min(2, cut.lineCount()); ++i) {
            cut.lineAt(i).draw(&p, QPointF(0, 0));
        }
        if (cut.lineCount() >= 2) {
            const QTextLine second = cut.lineAt(1);
            // The layouts carry their own font, so the painter still has the widget's until here.
            p.setFont(font);
            // drawText expects the baseline, hence the ascent on top of the line's y. The natural
            // width is where the text really ends, so the ellipsis follows it directly instead of
            // standing at the right edge.
            p.drawText(QPointF(second.naturalTextWidth(), second.y() + second.ascent()), ellipsis);
        }
    }

private:
    AppearanceExcerpt _excerpt;
    QColor _highlight;
};

// The small circular indicator shown while the first load runs.
class AppearanceSpinner : public QWidget {
public:
    explicit AppearanceSpinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("appearanceLoading"));
        setFixedSize(22, 22);
        auto* turn = new QVariantAnimation(this);
        turn->setStartValue(0.0);
        turn->setEndValue(360.0);
        turn->setDuration(900);
        // Loops without end; the animation is a child of the spinner and stops when that is
        // deleted.
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _angle = v.toDouble();
            update();
        });
        turn->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(ThemeUtil::mutedTextColor(), 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // QPainter counts arcs in sixteenths of a degree and counter-clockwise, so the minus sign
        // makes it turn clockwise. A span of 270 degrees leaves a quarter open, and the inset of 2
        // keeps the pen inside the widget.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), int(-_angle * 16), 270 * 16);
    }

private:
    double _angle = 0;
};

} // namespace

// ---- opening -------------------------------------------------------------------------------

void BookCharacterAppearanceDialog::show(const QString& bookId, const BookCharacterEntity& character,
                                         const QString& parentTag, std::function<void()> changed) {
    // Passes on a copy, so the counts that _load writes do not reach the caller's entity. Callers
    // of open share theirs and see them.
    open(bookId, std::make_shared<BookCharacterEntity>(character), parentTag, std::move(changed));
}

QPointer<BookCharacterAppearanceContent>
BookCharacterAppearanceDialog::open(const QString& bookId, std::shared_ptr<BookCharacterEntity> character,
                                    const QString& parentTag, std::function<void()> changed) {
    const QString tag = tagFor(character->id.value());
    // The content is created inside the factory given to showDialog; the shared holder carries it
    // back out. The result is null if the factory has not run by then.
    auto holder = std::make_shared<QPointer<BookCharacterAppearanceContent>>();
    CharacterDialogFrame::showDialog(tag, [tag, bookId, character, parentTag, changed, holder] {
        auto* content = new BookCharacterAppearanceContent(tag, bookId, character, parentTag, changed);
        *holder = content;
        return content;
    });
    return *holder;
}

// ---- set-up and disposal -------------------------------------------------------------------

BookCharacterAppearanceContent::BookCharacterAppearanceContent(QString dialogTag, QString bookId,
                                                               std::shared_ptr<BookCharacterEntity> character,
                                                               QString parentTag, std::function<void()> changed,
                                                               QWidget* parent)
    : QWidget(parent), _dialogTag(std::move(dialogTag)), _bookId(std::move(bookId)), _character(std::move(character)),
      _parentTag(std::move(parentTag)), _changed(std::move(changed)) {
    setObjectName(QStringLiteral("bookCharacterAppearanceContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<BookCharacterAppearanceContent> self(this);
    // Registered under this as the key, which the destructor uses again to unregister. The
    // callback holds only the guarded pointer.
    SyncUtil::registerIdentityRepairListener(
        this, [self](SyncIdentityRepairResult result) { return appearanceRepair(self, std::move(result)); });
    // The frame is built before the first read starts, so the dialog has something to show while
    // the data is on its way.
    _rebuildView();
    ErrorZone::spawn(_load());
}

BookCharacterAppearanceContent::~BookCharacterAppearanceContent() {
    // A QPointer still answers the widget while this destructor body runs; the flag covers that
    // interval. Where both are checked the pointer comes first, so the flag is not read from a
    // destroyed object.
    _disposed = true;
    SyncUtil::unregisterIdentityRepairListener(this);
}

// ---- loading -------------------------------------------------------------------------------

QCoro::Task<void> BookCharacterAppearanceContent::_load() {
    // The members needed are copied before the first co_await. From there up to the check of self
    // further down nothing may touch this, since the dialog can be closed during any of the reads.
    QPointer<BookCharacterAppearanceContent> self(this);
    const QString bookId = _bookId;
    const QString characterId = _character->id.value();
    TBCharacterScanMeta metas;
    TBBookCharacterMention mentions;
    const TBChapter chapters;
    const TBVolume volumes;
    QCoro::Task<std::optional<Json>> readingMeta = metas.findMeta(bookId);
    const std::optional<Json> meta = co_await std::move(readingMeta);
    // The same fallback to 1 as in the scan service. While a rebuild runs, the metadata still
    // names the previous generation, so a load in the meantime shows complete old rows.
    const qint64 generation = meta ? RecordColumns::intOr(*meta, "activeGeneration", 1) : 1;
    QCoro::Task<TBBase::SqlRows> readingRows = mentions.findMentionsByCharacter(characterId, generation);
    const TBBase::SqlRows stored = co_await std::move(readingRows);

    QList<AppearanceRow> rows;
    for (const Json& row : stored) {
        const QString chapterId = appearanceText(row, "chapterId");
        QCoro::Task<std::optional<ChapterEntity>> readingChapter = chapters.findChapter(chapterId);
        std::optional<ChapterEntity> chapter = co_await std::move(readingChapter);
        // Rows can outlive their chapter until it is scanned again. They are left out here and so
        // do not count in the totals either.
        if (!chapter || chapter->deletedAt != 0 || chapter->expunged == 1) {
            continue;
        }
        // The count comes from its own column, not from the length of the list, and so stays right
        // when the positions cannot be read.
        rows.append({std::move(*chapter), RecordColumns::intOr(row, "mentionCount", 0), appearancePositions(row)});
    }
    // The catalogue's order: volumes by their sort, each with its chapters by sort, then the
    // loose chapters (a chapter's sort only counts within its volume).
    VolumeListFilter volumeFilter;
    volumeFilter.bookId = bookId;
    volumeFilter.isDeleted = false;
    volumeFilter.isExpunged = false;
    QCoro::Task<QList<VolumeEntity>> readingVolumes = volumes.findVolumeList(volumeFilter);
    const QList<VolumeEntity> volumeList = co_await std::move(readingVolumes);
    QHash<QString, int> volumeRank;
    for (int i = 0; i < volumeList.size(); ++i) {
        volumeRank.insert(volumeList[i].id.value(), i);
    }
    // With two listed volumes these rank 0 and 1, loose chapters 2, and chapters of a volume that
    // is not listed, for example a deleted one, 3.
    const int looseRank = int(volumeList.size());
    auto rankOf = [&](const ChapterEntity& c) {
        if (c.volumeId.isEmpty()) {
            return looseRank;
        }
        return volumeRank.value(c.volumeId, looseRank + 1); // a volume no longer listed: last
    };
    // Stable, so chapters with equal rank and sort keep the order the query gave them.
    std::stable_sort(rows.begin(), rows.end(), [&](const AppearanceRow& a, const AppearanceRow& b) {
        const int ra = rankOf(a.chapter);
        const int rb = rankOf(b.chapter);
        if (ra != rb) {
            return ra < rb;
        }
        return a.chapter.sort < b.chapter.sort;
    });

    if (!self || self->_disposed) {
        co_return;
    }
    qint64 total = 0;
    for (const AppearanceRow& r : rows) {
        total += r.mentionCount;
    }
    self->_rows = std::move(rows);
    self->_loading = false;
    // Written into the shared entity before changed() is called, so the callback finds the new
    // counts there.
    self->_character->mentionCount = total;
    self->_character->chapterCount = self->_rows.size();
    self->_rebuildView();
    if (self->_changed) {
        // Called through a local copy, because the callback may cause this widget, and with it
        // _changed, to be destroyed while it runs.
        const std::function<void()> changed = self->_changed;
        changed();
    }
}

QCoro::Task<void> BookCharacterAppearanceContent::_rescan() {
    // Ends a second call while a scan is under way, so the dialog does not queue another rebuild
    // behind its own.
    if (_scanning) {
        co_return;
    }
    QPointer<BookCharacterAppearanceContent> self(this);
    _scanning = true;
    // With a total of 0 the bar shows a busy state until the first chapter reports.
    _scanDone = 0;
    _scanTotal = 0;
    _rebuildView();
    const QString bookId = _bookId;
    // The service keeps this callback until the scan ends, even if the dialog closes earlier; then
    // the ticks are ignored and the scan goes on.
    std::function<void(CharacterScanProgress)> progress = [self](CharacterScanProgress p) {
        if (!self || self->_disposed) {
            return;
        }
        self->_scanDone = p.scanned;
        self->_scanTotal = p.total;
        self->_showProgress();
    };
    // The true asks for a rebuild: chapters are matched again even if names and text are
    // unchanged.
    QCoro::Task<bool> scanning = CharacterMentionService::instance().scanBook(bookId, true, progress);
    const bool ok = co_await std::move(scanning);
    if (!self || self->_disposed) {
        co_return;
    }
    // Reset before the view is rebuilt, so the button gets its action back and the bar disappears.
    self->_scanning = false;
    HUDUtil::showToast(ok ? QStringLiteral("出场统计已更新") : QStringLiteral("出场统计更新失败"));
    self->_rebuildView();
    // Also after a failed scan: the load reads whichever generation is active.
    QCoro::Task<void> loading = self->_load();
    co_await std::move(loading);
}

// ---- jumping into the editor ---------------------------------------------------------------

std::pair<int, int> BookCharacterAppearanceContent::openTarget(const Json& position, const QString& name) {
    // A position {"offset": 12} without a length and a name of three code units give {12, 3}. The
    // stored length goes first, since the match may be of another of the character's names with a
    // different length; a stored 0 stays 0.
    const int offset = int(appearanceInt(position, "offset").value_or(0));
    const std::optional<qint64> length = appearanceInt(position, "length");
    return {offset, length ? int(*length) : int(name.size())};
}

// Without a position the chapter's start is used. The pointer is only read before the coroutine is
// spawned, so it need not live longer than this call.
void BookCharacterAppearanceContent::_openRowPosition(const AppearanceRow& row, const Json* position) {
    const auto [offset, length] =
        position ? openTarget(*position, _character->name) : std::pair<int, int>{0, int(_character->name.size())};
    ErrorZone::spawn(_openPosition(row.chapter.id.value(), offset, length));
}

// Each step needs the one before it, and manager and tab can go away during every wait, so they
// are checked again after it. If a step fails the dialog stays open; it closes only once the match
// has been selected.
QCoro::Task<void> BookCharacterAppearanceContent::_openPosition(QString chapterId, int offset, int length) {
    QPointer<BookCharacterAppearanceContent> self(this);
    QPointer<EditorBodyTabManagerLogic> manager = ServiceLocator::instance().find<EditorBodyTabManagerLogic>();
    if (!manager) {
        co_return;
    }
    QCoro::Task<bool> showing = manager->openChapterInActivePane(chapterId);
    const bool shown = co_await std::move(showing);
    if (!shown || !manager) {
        co_return;
    }
    // Asked for after the chapter has been opened in the active pane, not before, when another tab
    // could be the active one.
    QPointer<EditorBodyTabLogic> tab = manager->getActiveTabLogic();
    if (!tab) {
        co_return;
    }
    QCoro::Task<bool> selecting = tab->openChapterAt(chapterId, offset, length);
    const bool selected = co_await std::move(selecting);
    if (!selected || !tab) {
        co_return;
    }
    if (BookMenuLogic* menu = ServiceLocator::instance().find<BookMenuLogic>()) {
        menu->updateActiveChapter(chapterId);
    }
    if (BookEditorLogic* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
        QCoro::Task<void> remembering = editor->updateBookRecentChapterId(chapterId);
        // Not awaited: storing the recent chapter should neither delay the closing nor prevent it
        // if it fails.
        ErrorZone::spawn(std::move(remembering));
    }
    if (self) {
        // Copied first, because dismissing this dialog may destroy self before the parent's tag is
        // needed.
        const QString parentTag = self->_parentTag;
        CharacterDialogFrame::dismiss(self->_dialogTag);
        if (!parentTag.isEmpty()) {
            CharacterDialogFrame::dismiss(parentTag);
        }
    }
    // Last of all, so that the dismissals cannot take the focus away from the editor again.
    if (tab) {
        tab->focusContentEditor();
    }
}

// ---- identity repair -----------------------------------------------------------------------

QCoro::Task<void> BookCharacterAppearanceContent::_handleIdentityRepair(SyncIdentityRepairResult result) {
    // Each map leads from an old id to its new one; value(id, id) leaves an id alone that was not
    // replaced. With book a replaced by b, a dialog of a goes on as b, and one of c stays c.
    const IdReplacements books = result.replacementsFor(QStringLiteral("book"));
    const IdReplacements characters = result.replacementsFor(QStringLiteral("character"));
    const IdReplacements chapters = result.replacementsFor(QStringLiteral("chapter"));
    const QString bookId = books.value(_bookId, _bookId);
    const QString characterId = characters.value(_character->id.value(), _character->id.value());
    // Rows keep their chapter's id for jumping into the editor, so a replaced chapter calls for a
    // reload even when book and character are unchanged.
    const bool listed = std::any_of(_rows.cbegin(), _rows.cend(), [&chapters](const AppearanceRow& r) {
        return chapters.contains(r.chapter.id.value());
    });
    if (bookId == _bookId && characterId == _character->id.value() && !listed) {
        co_return;
    }
    _bookId = bookId;
    // The entity is shared with whoever opened the dialog, so the new ids show up there as well.
    // They must be set before the reload, which queries by them.
    _character->id = characterId;
    _character->bookId = books.value(_character->bookId, _character->bookId);
    QCoro::Task<void> loading = _load();
    co_await std::move(loading);
}

// ---- the view ------------------------------------------------------------------------------

void BookCharacterAppearanceContent::_rebuildView() {
    if (_frame) {
        // The old view may be delivering the tap that led here: it goes later, out of the tree.
        layout()->removeWidget(_frame);
        _frame->hide();
        _frame->setParent(nullptr);
        _frame->deleteLater();
        _frame = nullptr;
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Only the first load shows the spinner. Nothing in the later loads sets _loading again, so
    // the old rows stay in view until the new ones arrive.
    if (_loading) {
        column->addStretch(1);
        column->addWidget(new AppearanceSpinner(body), 0, Qt::AlignHCenter);
        column->addStretch(1);
    } else {
        column->addWidget(_buildSummary(body));
        if (_scanning) {
            auto* bar = new QProgressBar(body);
            bar->setObjectName(QStringLiteral("appearanceScanProgress"));
            bar->setTextVisible(false);
            bar->setFixedHeight(4);
            // HexArgb keeps the alpha channel of theme colours, which the default name() would
            // drop.
            bar->setStyleSheet(QStringLiteral("QProgressBar{border:none;border-radius:2px;background:%1;}"
                                              "QProgressBar::chunk{border-radius:2px;background:%2;}")
                                   .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb),
                                        ThemeUtil::accentColor().name(QColor::HexArgb)));
            _progressBar = bar;
            column->addWidget(bar);
        }
        if (_rows.isEmpty()) {
            auto* empty = new QWidget(body);
            empty->setObjectName(QStringLiteral("appearanceEmpty"));
            auto* emptyColumn = new QVBoxLayout(empty);
            emptyColumn->addStretch(1);
            emptyColumn->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/article_search.svg"), 40,
                                                      ThemeUtil::mutedTextColor(), empty),
                                   0, Qt::AlignHCenter);
            auto* text = new QLabel(QStringLiteral("暂无出场记录，请先扫描出场统计"), empty);
            text->setFont(appearanceFont(text, 13));
            text->setStyleSheet(QStringLiteral("color:%1;").arg(ThemeUtil::mutedTextColor().name(QColor::HexArgb)));
            emptyColumn->addWidget(text, 0, Qt::AlignHCenter);
            emptyColumn->addStretch(1);
            column->addWidget(empty, 1);
        } else {
            auto* list = new QWidget;
            auto* listColumn = new QVBoxLayout(list);
            listColumn->setContentsMargins(0, 0, 0, 0);
            listColumn->setSpacing(0);
            for (const AppearanceRow& row : _rows) {
                listColumn->addWidget(_buildRow(row, list));
            }
            // Takes up the spare height, so a few rows stay at the top instead of spreading over
            // the list.
            listColumn->addStretch(1);
            QScrollArea* scroll = DialogFrame::transparentScroll(list);
            scroll->setObjectName(QStringLiteral("appearanceList"));
            scroll->setWidgetResizable(true);
            column->addWidget(scroll, 1);
        }
    }
    // Has to come after the body is built: it writes the text of the summary's third value, which
    // is created blank, and the state of a new bar.
    _showProgress();

    const QPointer<BookCharacterAppearanceContent> self(this);
    const QString tag = _dialogTag;
    // Needs nothing but the tag, so the action does not hold the widget at all.
    auto* close = new CharacterDialogButton(QStringLiteral("关闭"), [tag] { CharacterDialogFrame::dismiss(tag); });
    // While a scan runs the button keeps its place but gets an empty function, so pressing it
    // starts nothing.
    auto* rescan = new CharacterDialogButton(
        _scanning ? QStringLiteral("扫描中") : QStringLiteral("重新扫描"),
        _scanning ? std::function<void()>() : std::function<void()>([self] {
            if (self) {
                ErrorZone::spawn(self->_rescan());
            }
        }),
        true, false, 88);
    rescan->setObjectName(QStringLiteral("appearanceRescan"));

    CharacterDialogFrame::Options o;
    o.tag = _dialogTag;
    o.title = CharacterCopy::appearanceTitle(_character->name);
    o.content = body;
    o.actions = {close, rescan};
    o.width = dialogWidth;
    o.height = dialogHeight;
    o.maxHeight = dialogMaxHeight;
    // Created last, since the options already carry the finished body and buttons. As a child of
    // this widget it goes away with it.
    _frame = new CharacterDialogFrame(o, this);
    layout()->addWidget(_frame);
    _frame->show();
}

QWidget* BookCharacterAppearanceContent::_buildSummary(QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("appearanceSummary"));
    // The selector limits the border to the box itself; a rule without one would also apply to the
    // frames and labels inside.
    box->setStyleSheet(QStringLiteral("#appearanceSummary{border:1px solid %1;border-radius:8px;}")
                           .arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(0);
    // Added up from the rows on display, the same sum that _load stores in the entity.
    qint64 mentions = 0;
    for (const AppearanceRow& r : _rows) {
        mentions += r.mentionCount;
    }
    const QList<std::pair<QString, QString>> cells{
        {QString::number(mentions), QStringLiteral("出场次数")},
        {QString::number(_rows.size()), QStringLiteral("涉及章节")},
        {QString(), QStringLiteral("扫描进度")},
    };
    for (int i = 0; i < cells.size(); ++i) {
        // Lines stand only between cells: three cells get two.
        if (i > 0) {
            auto* line = new QFrame(box);
            line->setFixedWidth(1);
            line->setStyleSheet(
                QStringLiteral("background:%1;").arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
            row->addWidget(line);
        }
        auto* cell = new QWidget(box);
        cell->setAccessibleName(cells[i].second);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(4);
        auto* value = new QLabel(cells[i].first, cell);
        value->setObjectName(QStringLiteral("appearanceValue"));
        value->setAlignment(Qt::AlignCenter);
        value->setFont(appearanceFont(value, 18, QFont::DemiBold));
        value->setStyleSheet(QStringLiteral("color:%1;").arg(ThemeUtil::titleColor().name(QColor::HexArgb)));
        auto* label = new QLabel(cells[i].second, cell);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(appearanceFont(label, 12));
        label->setStyleSheet(QStringLiteral("color:%1;").arg(ThemeUtil::mutedTextColor().name(QColor::HexArgb)));
        cellColumn->addWidget(value);
        cellColumn->addWidget(label);
        row->addWidget(cell, 1);
        // Index 2 is the scan cell of the list above; if the cells are reordered, this number has
        // to move along.
        if (i == 2) {
            _progressValue = value;
        }
    }
    return box;
}

// Runs for every chapter a scan finishes, so it changes the two widgets instead of rebuilding the
// view. Either can be missing: the bar exists only during a scan, and the summary not before the
// first load.
void BookCharacterAppearanceContent::_showProgress() {
    if (_progressValue) {
        _progressValue->setText(_scanning ? QStringLiteral("%1/%2").arg(_scanDone).arg(_scanTotal)
                                          : QStringLiteral("已完成"));
    }
    if (_progressBar) {
        if (_scanTotal <= 0) {
            // A range of 0 to 0 is Qt's busy indicator. The branch also keeps the division below
            // away from a total of 0.
            _progressBar->setRange(0, 0);
        } else {
            _progressBar->setRange(0, 1000);
            // Progress in thousandths: 37 of 120 chapters give 308.
            _progressBar->setValue(int(std::clamp(double(_scanDone) / _scanTotal, 0.0, 1.0) * 1000));
        }
    }
}

// Works on the chapter's present text, which may have changed since the scan, so each bound is
// clamped to it. With 100 code units, offset 50 and length 2 the excerpt spans 32 to 82. An offset
// of 120 is pulled back to 100, which leaves found empty and shows the last 18 units.
AppearanceExcerpt BookCharacterAppearanceContent::excerptFor(const QString& content, const Json& position) {
    const qint64 size = content.size();
    const qint64 start = std::clamp<qint64>(appearanceInt(position, "offset").value_or(0), 0, size);
    const std::optional<qint64> given = appearanceInt(position, "length");
    // Without a stored length the stored match text tells it; if that is missing too, the length
    // is 0 and nothing is highlighted.
    const qint64 length = given ? *given : appearanceText(position, "text").size();
    // The lower bound start turns a negative length into an empty match instead of a range running
    // backwards.
    const qint64 end = std::clamp<qint64>(start + length, start, size);
    const qint64 before = std::clamp<qint64>(start - 18, 0, size);
    const qint64 after = std::clamp<qint64>(end + 30, end, size);
    AppearanceExcerpt out;
    // White space is collapsed only after cutting, because the offsets count in the raw text. The
    // ellipsis is added even if the excerpt begins at the chapter's first character.
    out.before = QStringLiteral("…") + appearanceNormalise(content.mid(before, start - before));
    if (start < end) {
        out.found = appearanceNormalise(content.mid(start, end - start));
    }
    out.after = appearanceNormalise(content.mid(end, after - end)) + QStringLiteral("…");
    return out;
}

QWidget* BookCharacterAppearanceContent::_buildRow(const AppearanceRow& row, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("appearanceRow"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QPointer<BookCharacterAppearanceContent> self(this);

    auto* header = new MouseHover(block);
    header->setObjectName(QStringLiteral("appearanceRowHeader"));
    header->setAccessibleName(row.chapter.title.value());
    header->setFixedHeight(44);
    const QString title = row.chapter.title.value();
    const QString count = QStringLiteral("出场%1次").arg(row.mentionCount);
    // Runs on each repaint and fetches fonts and colours there, so a changed theme shows without
    // rebuilding the row. Title and count are captured as strings, not through row.
    header->setPainter([header, title, count](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        const QFont countFont = appearanceFont(header, 12);
        const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
        const QRect inner = r.adjusted(10, 0, -10, 0);
        const QFont titleFont = appearanceFont(header, 14, QFont::Medium);
        p.setFont(titleFont);
        p.setPen(ThemeUtil::titleColor());
        // The count is reserved first and the title gets the rest: a header 500 wide leaves 480
        // inside, and a count of 60 plus the gap of 12 leaves 408. A longer title is elided, so it
        // cannot push the count out.
        const int titleWidth = std::max(0, inner.width() - countWidth - 12);
        const QString shown = QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, titleWidth);
        p.drawText(QRect(inner.left(), inner.top(), titleWidth, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   shown);
        p.setFont(countFont);
        p.setPen(ThemeUtil::mutedTextColor());
        // Measured on the elided text, so the count follows right behind a short title instead of
        // standing at the edge.
        const int shownWidth = QFontMetrics(titleFont).horizontalAdvance(shown);
        p.drawText(QRect(inner.left() + shownWidth + 12, inner.top(), countWidth + 2, inner.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, count);
    });
    // row refers to an element of _rows, which a reload replaces; the tap actions come later and
    // so work on their own copy.
    const AppearanceRow copy = row;
    setCharacterTap(header, [self, copy] {
        if (self) {
            // The header leads to the first match; without one the null pointer stands for the
            // chapter's start.
            self->_openRowPosition(copy, copy.positions.isEmpty() ? nullptr : &copy.positions.front());
        }
    });
    column->addWidget(header);

    const QColor highlight = CharacterColor::appearanceColor(_character->highlightColor);
    // Limits the excerpts only: the header still shows the full count, and matches beyond the
    // limit cannot be reached from here.
    const int shown = std::min<int>(excerptsPerRow, int(row.positions.size()));
    for (int i = 0; i < shown; ++i) {
        auto* line = new MouseHover(block);
        line->setObjectName(QStringLiteral("appearanceExcerptRow"));
        auto* lineLayout = new QVBoxLayout(line);
        lineLayout->setContentsMargins(10, 8, 10, 8);
        // Uses the chapter text that _load fetched along with the row, so building the list needs
        // no further read.
        auto* excerpt = new AppearanceExcerptView(excerptFor(row.chapter.content, row.positions[i]), highlight, line);
        lineLayout->addWidget(excerpt);
        line->setAccessibleName(excerpt->accessibleName());
        line->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) {
                p.fillRect(r, ThemeUtil::pageBgColor());
            }
            // Drawn after the hover fill, which would otherwise cover it. It parts an excerpt from
            // whatever stands above it.
            p.fillRect(QRect(r.left(), r.top(), r.width(), 1), ThemeUtil::containerSeparatorColor());
        });
        setCharacterTap(line, [self, copy, i] {
            if (self) {
                // i is below the number of positions by the loop's bound, and the copy does not
                // change, so the index stays valid whenever the tap comes.
                self->_openRowPosition(copy, &copy.positions[i]);
            }
        });
        column->addWidget(line);
    }
    // Closes the block towards the next chapter; the excerpts draw only their upper edge.
    auto* separator = new QFrame(block);
    separator->setFixedHeight(1);
    separator->setStyleSheet(
        QStringLiteral("background:%1;").arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
    column->addWidget(separator);
    return block;
}
