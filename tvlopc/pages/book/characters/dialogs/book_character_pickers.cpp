/*
 * Builds a modal list from which one record or the "none" entry is picked, with a create row below
 * it. The two picker() methods turn outlines or groups into a CharacterPicker, show() hands a copy
 * of it to the dialog frame, and buildContent() makes the widgets from that copy. Entry rows, the
 * create row and the cancel button leave through CharacterDialogFrame::dismiss with the picker's
 * tag, and a choice passes its callback along with the dismissal.
 */
#include "pages/book/characters/dialogs/book_character_pickers.h"

#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

MouseHover* entryRow(const CharacterPickerEntry& entry, bool selected, std::function<void()> onTap,
                     QWidget* parent) {
    auto* row = new MouseHover(parent);
    row->setObjectName(QStringLiteral("characterPickerEntry"));
    row->setAccessibleName(entry.text);
    row->setProperty("entryId", entry.id);
    row->setProperty("selected", selected);
    row->setFixedHeight(44);
    row->setPainter(&paintCharacterListRow);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    auto* text = characterOneLine(entry.text, 14, &ThemeUtil::titleColor, row);
    // The label, like the check mark below, lets mouse events through, so that a click on it
    // reaches the row, which holds the tap handler.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(text, 1);
    if (selected) {
        auto* check = new SvgAssetWidget(QStringLiteral("assets/svgs/checked_stroke.svg"), 16,
                                         ThemeUtil::accentColor(), row);
        check->setObjectName(QStringLiteral("characterPickerCheck"));
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(check);
    }
    setCharacterTap(row, std::move(onTap));
    return row;
}

} // namespace

QWidget* CharacterPicker::buildContent() const {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QString dialogTag = tag;
    for (const CharacterPickerEntry& entry : entries) {
        const QString id = entry.id;
        // Copies, because the tap handler runs long after this loop and must not refer to the
        // entry or to the picker.
        const auto selected = onSelected;
        rows->addWidget(entryRow(
            entry, entry.id == selectedId,
            [dialogTag, id, selected] {
                CharacterDialogFrame::dismiss(dialogTag, [selected, id] {
                    // An unset callback is allowed; calling an empty std::function would throw.
                    if (selected) {
                        selected(id);
                    }
                });
            },
            list));
    }
    // Takes the spare height, so that a short list stays at the top instead of being spread out.
    rows->addStretch(1);
    auto* scroll = DialogFrame::transparentScroll(list, body);
    scroll->setObjectName(QStringLiteral("characterPickerList"));
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);

    auto* create = new MouseHover(body);
    create->setObjectName(QStringLiteral("characterPickerCreate"));
    create->setAccessibleName(createLabel);
    create->setFixedHeight(40);
    const QString label = createLabel;
    create->setPainter([label, create](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        if (hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        QFont f = create->font();
        f.setPixelSize(14);
        p.setFont(f);
        const int textWidth = QFontMetrics(f).horizontalAdvance(label);
        const int iconSize = 16;
        // Icon, 6 px gap and text are centred as one block: in a row 380 wide with a text of 84,
        // left is (380 - 84 - 16 - 6) / 2 = 137 and the text starts at 159.
        const int left = (r.width() - textWidth - iconSize - 6) / 2;
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                                                   QSizeF(iconSize, iconSize), ThemeUtil::titleColor(),
                                                   p.device()->devicePixelRatioF());
        p.drawImage(QPointF(left, (r.height() - iconSize) / 2.0), icon);
        p.setPen(ThemeUtil::titleColor());
        p.drawText(QRect(left + iconSize + 6, 0, textWidth + 2, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   label);
    });
    const auto createCallback = onCreate;
    create->setOnTap([dialogTag, createCallback](QWidget*, QPoint) {
        CharacterDialogFrame::dismiss(dialogTag, [createCallback] {
            if (createCallback) {
                createCallback();
            }
        });
    });
    column->addWidget(create);

    CharacterDialogFrame::Options o;
    o.tag = tag;
    o.title = title;
    o.content = body;
    o.width = 420;
    o.height = 470;
    o.maxHeight = 680;
    o.actions = {new CharacterDialogButton(QStringLiteral("取消"),
                                           [dialogTag] { CharacterDialogFrame::dismiss(dialogTag); })};
    auto* frame = new CharacterDialogFrame(o);
    frame->setObjectName(QStringLiteral("characterPicker"));
    return frame;
}

void CharacterPicker::show() const {
    // The builder keeps its own copy, since show() is also called on the temporary that picker()
    // returns.
    const CharacterPicker copy = *this;
    CharacterDialogFrame::showDialog(tag, [copy] { return copy.buildContent(); });
}

CharacterPicker BookCharacterOutlineDialog::picker() const {
    // The none entry has an empty id, so an empty selectedId puts the check on it, and choosing it
    // calls onSelected with an empty string. A selectedId that matches no entry leaves the list
    // without a check.
    CharacterPicker p{tag,        QStringLiteral("绑定角色设定大纲"), {{QString(), QStringLiteral("不绑定")}},
                      selectedId, QStringLiteral("新建角色设定大纲"), onSelected,
                      onCreate};
    for (const ChapterEntity& outline : outlines) {
        // Id and title are dereferenced directly, so the outlines passed in must have both.
        p.entries.append({*outline.id, *outline.title});
    }
    return p;
}

CharacterPicker BookCharacterGroupDialog::picker() const {
    CharacterPicker p{tag,        QStringLiteral("角色分组"), {{QString(), QStringLiteral("未分组")}},
                      selectedId, QStringLiteral("新建分组"), onSelected,
                      onCreate};
    for (const BookCharacterGroupEntity& group : groups) {
        p.entries.append({*group.id, group.name});
    }
    return p;
}
