/*
 * Shows memos in the reference panel, either as a sectioned list or as one memo in a read-only
 * viewer. rebuild() chooses between them from the logic's state, with a selected memo taking
 * priority over the list. memoRows() turns the sections into flat row records whose paint, detail
 * and tap functions carry their own copies of the data, so the lazy list can use them after the
 * sections are gone. The viewer's note id and text are remembered so that a rebuild for the same
 * content leaves it in place. Each row's height is fixed in advance and must agree with what its
 * paint function draws.
 */
#include "pages/book/widgets/editor_reference_memo_widget.h"

#include "pages/book/utils/editor_reference_chapter_text_util.h"
#include "pages/memo/utils/memo_date_group_util.h"
#include "pages/memo/widgets/memo_readonly_viewer.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <QTextOption>
#include <QVBoxLayout>

namespace {
// Up to two lines of text, the second cut with an ellipsis.
void ermTwoLines(QPainter& p, const QRect& box, const QString& text, const QFont& font) {
    p.setFont(font);
    const QFontMetrics fm(font);
    const int lineHeight = fm.height();
    QString rest = text;
    int y = box.top();
    // The first line breaks at whatever character still fits, not at word boundaries. The second
    // takes all that is left, elided to the width, and ends the loop.
    for (int line = 0; line < 2 && !rest.isEmpty(); ++line) {
        if (line == 1) {
            p.drawText(QRect(box.left(), y, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(rest, Qt::ElideRight, box.width()));
            break;
        }
        int fit = 0;
        // Tries one character more each time and stops before the width is passed, so fit is the
        // longest prefix that fits.
        while (fit < rest.size() && fm.horizontalAdvance(rest.left(fit + 1)) <= box.width()) {
            ++fit;
        }
        // Even when no character fits, one is taken, so the first line always uses up some text.
        fit = std::max(fit, 1);
        p.drawText(QRect(box.left(), y, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, rest.left(fit));
        rest = rest.mid(fit);
        y += lineHeight;
    }
}
} // namespace

EditorReferenceMemoWidget::EditorReferenceMemoWidget(EditorReferenceLogic* logic, EditorReferenceScrollMemory* memory,
                                                     QWidget* parent)
    : EditorReferenceTabBody(logic, memory, parent) {
    setObjectName(QStringLiteral("EditorReferenceMemoWidget"));
}

// Emits a heading for each section followed by its notes, all in one list. Fonts are derived once
// from base and shared by the rows, which avoids building them again on each paint.
QList<EditorReferenceListRow> EditorReferenceMemoWidget::memoRows(const QList<EditorReferenceMemoSection>& sections,
                                                                  std::function<void(const MemoNoteEntity&)> onTap,
                                                                  const QFont& base) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    const QFont headingFont = EditorReferencePaint::font(base, 11, 600);
    const QFont countFont = EditorReferencePaint::font(base, 10);
    const QFont titleFont = EditorReferencePaint::font(base, 13, 500);
    const QFont excerptFont = EditorReferencePaint::font(base, 12);
    const QFont timeFont = EditorReferencePaint::font(base, 10);
    const int excerptLine = QFontMetrics(excerptFont).height();
    QList<EditorReferenceListRow> rows;
    for (const EditorReferenceMemoSection& section : sections) {
        EditorReferenceListRow heading;
        heading.height = 34;
        // Title and count are joined with "|", so a section with three notes gives its title
        // followed by "|3 条". The paint function gets the two parts separately.
        heading.text = section.title + QStringLiteral("|") + QString::number(section.notes.size()) + QStringLiteral(" 条");
        const QString title = section.title;
        const QString count = QString::number(section.notes.size()) + QStringLiteral(" 条");
        // Captures by value because sections is only borrowed for this call, while painting
        // happens later.
        heading.paint = [c, title, count, headingFont, countFont](QPainter& p, const QRect& r, bool) {
            EditorReferencePaint::heading(p, r, c, title, count, headingFont, countFont);
        };
        rows.append(std::move(heading));
        for (const MemoNoteEntity& note : section.notes) {
            EditorReferenceListRow row;
            const QString displayTitle = note.displayTitle();
            const QString excerpt = editorReferenceMemoExcerpt(note.plainText);
            const qint64 updatedAt = note.updatedAt;
            const bool pinned = note.isPinned();
            // Measured by count, not shaped: a list of thousands is built on every reload. A
            // CJK character is about one pixel size wide; the panel is at least 320 wide.
            const int excerptLines = excerpt.size() * excerptFont.pixelSize() > 260 ? 2 : 1;
            // The parts mirror the paint function: top margin, title, gap, excerpt, gap, time,
            // bottom margin. With a line height of 17 that is 68 + 17 = 85 for one line and 102
            // for two. At 12 px a 21-character excerpt counts 252 and stays on one line, while 22
            // characters count 264 and take two. Change a number here only together with its
            // offset below.
            row.height = 12 + 20 + 4 + excerptLines * excerptLine + 4 + 16 + 12;
            row.label = QStringLiteral("预览备忘录 ") + displayTitle;
            row.text = displayTitle + QStringLiteral("|") + excerpt;
            // Built when asked for rather than for each note up front. A memo with an empty
            // excerpt gives the time alone, without a leading comma.
            row.detail = [excerpt, updatedAt] {
                const QString time = MemoDateGroupUtil::listTimeLabel(updatedAt);
                return excerpt.isEmpty() ? time : excerpt + QStringLiteral("，") + time;
            };
            row.paint = [c, displayTitle, excerpt, updatedAt, pinned, titleFont, excerptFont, timeFont,
                         excerptLines](QPainter& p, const QRect& r, bool hovered) {
                const QString time = MemoDateGroupUtil::listTimeLabel(updatedAt); // rows in view only
                if (hovered) {
                    p.fillRect(r, c.hover);
                }
                // Drawn after the hover fill so the highlight does not cover it. QRect::bottom()
                // is the last pixel row inside the rectangle, so the line stays within this row.
                p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.divider);
                EditorReferencePaint::icon(p, pinned ? "push_pin" : "sticky_note", QRectF(r.left() + 14, r.top() + 12, 16, 20), 16,
                        pinned ? c.brandText : c.secondaryText);
                const int left = r.left() + 40;
                // The text starts 40 px in, clear of the icon that ends at 30, and leaves 14 px on
                // the right; a 320 px row leaves 266 px for text.
                const int w = r.width() - 40 - 14;
                int y = r.top() + 12;
                p.setPen(c.title);
                p.setFont(titleFont);
                p.drawText(QRect(left, y, w, 20), Qt::AlignVCenter,
                           QFontMetrics(titleFont).elidedText(displayTitle, Qt::ElideRight, w));
                // Moves past the 20 px title and the 4 px gap, matching the 20 + 4 in the row
                // height.
                y += 24;
                p.setPen(c.secondaryText);
                const int lineHeight = QFontMetrics(excerptFont).height();
                ermTwoLines(p, QRect(left, y, w, excerptLines * lineHeight), excerpt, excerptFont);
                y += excerptLines * lineHeight + 4;
                p.setPen(ThemeUtil::placeholderColor());
                p.setFont(timeFont);
                p.drawText(QRect(left, y, w, 16), Qt::AlignVCenter, time);
            };
            // Without a callback the rows get no tap handler at all, rather than one that would
            // call an empty function. The note is copied into the handler, since the source list
            // may change before the tap.
            if (onTap) {
                row.onTap = [onTap, note] { onTap(note); };
            }
            rows.append(std::move(row));
        }
    }
    return rows;
}

// The order of the checks sets what is shown: the selected memo, then the spinner for a first
// load, then the empty state, then the list. Each of the first three returns early.
void EditorReferenceMemoWidget::rebuild() {
    if (!_logic) {
        return;
    }
    EditorReferenceLogic* logic = _logic;
    const EditorReferenceColors c = EditorReferenceColors::current();
    // A shown memo stays in its viewer while only its images arrive.
    if (logic->selectedMemo && _viewer && _viewerNoteId == logic->selectedMemo->id.value() &&
        _viewerText == logic->selectedMemo->plainText) {
        return;
    }
    QVBoxLayout* column = freshColumn();
    // Both pointers refer to widgets of the view being replaced. A null _viewer also defeats the
    // shortcut above, so _viewerText may keep its old value until the next viewer is made.
    _list = nullptr;
    _viewer = nullptr;
    _viewerNoteId.clear();
    QPointer<EditorReferenceLogic> guard = _logic;
    if (logic->selectedMemo) {
        const MemoNoteEntity& note = *logic->selectedMemo;
        auto* bar = new QWidget(_content);
        bar->setObjectName(QStringLiteral("memoDetailBar"));
        bar->setMinimumHeight(48);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(6, 0, 14, 0);
        row->setSpacing(4);
        row->addWidget(new EditorReferenceIconButton(EditorReferenceIcons::path("arrow_left"),
                                                     QStringLiteral("返回备忘录列表"),
                                                     [guard] {
                                                         if (guard) {
                                                             guard->closeMemoPreview();
                                                         }
                                                     },
                                                     18, c.title, 8, bar));
        QLabel* title = editorReferenceLabel(note.displayTitle(), 13, c.title, 600, bar);
        title->setObjectName(QStringLiteral("memoDetailTitle"));
        // Ignoring the label's width hint lets a long title be clipped instead of pushing the pin
        // out of the bar.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(title, 1);
        if (note.isPinned()) {
            auto* pin = new SvgAssetWidget(EditorReferenceIcons::path("push_pin"), 15, ThemeUtil::accentColor(), bar);
            pin->setObjectName(QStringLiteral("memoDetailPin"));
            row->addWidget(pin);
        }
        column->addWidget(bar);
        auto* divider = new QWidget(_content);
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, c.divider);
        divider->setPalette(pal);
        column->addWidget(divider);
        _viewer = new MemoReadonlyViewer(note, logic->selectedMemoAssets, QMargins(16, 14, 16, 24), _content);
        // Recorded together with the viewer, since the check at the top compares both. A new id or
        // changed text then leads to a new viewer, while an equal pair keeps this one and its
        // reading position.
        _viewerNoteId = note.id.value();
        _viewerText = note.plainText;
        column->addWidget(_viewer, 1);
        return;
    }
    // Only a load with no notes at all shows the spinner. A reload over existing notes goes on to
    // the list with a progress line above it.
    if (logic->loadingMemos && logic->memoNotes.isEmpty()) {
        column->addWidget(new EditorReferenceSpinner(22, 2, _content), 1);
        return;
    }
    const QList<EditorReferenceMemoSection> sections = logic->memoSections();
    if (sections.isEmpty()) {
        column->addWidget(editorReferenceCenterState(EditorReferenceIcons::path("sticky_note"),
                                                     QStringLiteral("暂无备忘录"),
                                                     QStringLiteral("可前往备忘录工作区新建内容"), nullptr, _content),
                          1);
        return;
    }
    if (logic->loadingMemos) {
        column->addWidget(new EditorReferenceProgressLine(_content));
    }
    // The list receives the shared scroll memory and its key directly, so this tab saves no offset
    // itself before replacing the column.
    _list = new EditorReferenceLazyList(QString::fromUtf8(listKey), _memory, _content);
    _list->setAccessibleName(QStringLiteral("备忘录"));
    _list->setRows(memoRows(sections,
                            [guard](const MemoNoteEntity& note) {
                                if (guard) {
                                    ErrorZone::spawn(guard->selectMemo(note));
                                }
                            },
                            font()));
    column->addWidget(_list, 1);
}
