/*
 * Shows one character card of a book in a dialog, either as read-only details or as an editing
 * form, and stores the changes. The form copies the record into draft fields, and rebuild() draws
 * the complete frame again from the drafts or the record whenever a list, a choice or the mode
 * changes; typing updates the drafts without a redraw. Saving goes through _persistCharacter(),
 * which writes the row, marks the book's scan data stale, fires the change event and then calls
 * the opener's callback. The outline and group lists are held by shared pointer with the opener,
 * so entries created here show up there too. The coroutines keep a QPointer to the form or copies
 * of its fields, because the dialog can close while they wait.
 */
#include "pages/book/characters/dialogs/book_character_edit_dialog.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/dialogs/book_character_appearance_dialog.h"
#include "pages/book/characters/dialogs/book_character_pickers.h"
#include "pages/book/characters/dialogs/book_character_relation_dialog.h"
#include "pages/book/characters/dialogs/character_single_field_dialog.h"
#include "pages/book/characters/utils/character_attribute_structure_clipboard.h"
#include "pages/book/characters/utils/character_color.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/characters/utils/character_groups.h"
#include "pages/book/characters/utils/character_quick_create_service.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/characters/widgets/character_profile_content.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "pages/book/dialogs/create_outline_dialog.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/custom_switch.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The input type given to new attributes; saving also writes it over whatever type the stored
// attributes had.
const QString kAttributeInputType = QStringLiteral("single");

// Reads a key as display text. A missing key and a JSON null both give an empty string, so callers
// need no check of their own.
QString textOf(const Json& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? QString() : JsonConvert::textForm(*it);
}

// Every attribute carries a text id: a missing one gets a new id, another kind its text form.
QList<Json> withTextIds(QList<Json> attributes) {
    // The list is the function's own copy, so the record stays as it was. Ids filled in here reach
    // the database only when the form is saved.
    for (Json& attribute : attributes) {
        auto it = attribute.find("id");
        if (it == attribute.end() || it->is_null()) {
            attribute["id"] = JsonUtil::s(IDUtil::getId());
        } else if (!it->is_string()) {
            // A numeric id such as 12 is stored back as text, so later readers meet a single kind
            // of id.
            attribute["id"] = JsonUtil::s(JsonConvert::textForm(*it));
        }
    }
    return attributes;
}

// Lists that do not decode open empty; the text is logged before a save can replace it.
void logUnreadable(const QString& what, const QString& text, const QList<Json>& decoded) {
    // Blank text and "[]" are real empty lists and are not logged. Text such as "{broken" that
    // decodes to nothing is logged in full, since the next save replaces it with the form's list.
    const QString trimmed = text.trimmed();
    if (decoded.isEmpty() && !trimmed.isEmpty() && trimmed != QStringLiteral("[]")) {
        LogUtil::d(QStringLiteral("角色%1无法读取，按空列表打开: %2").arg(what, text));
    }
}

// A label whose colour is given as a function instead of a fixed QColor, with the argument order
// used throughout this form.
QLabel* themed(const QString& text, int px, std::function<QColor()> colour, QWidget* parent) {
    return DialogFrame::themedLabel(text, px, parent, std::move(colour));
}

// A box like a drop-down: the value (or a placeholder) and an arrow; a combo box named by its
// section.
MouseHover* selectorBox(const QString& name, const QString& value, const QString& placeholder,
                        std::function<void()> onTap, QWidget* parent) {
    auto* box = new MouseHover(parent);
    box->setAccessibleName(name);
    box->setAccessibleRole(QAccessible::ComboBox);
    // Screen readers get the same text as the eye: the placeholder stands in while no value is
    // chosen.
    box->setAccessibleValue(value.isEmpty() ? placeholder : value);
    box->setFixedHeight(43);
    box->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(hovering ? ThemeUtil::pageBgColor() : Qt::transparent);
        // The half-pixel inset keeps the 1 px outline inside the widget: at a height of 43 the
        // line's centre runs from 0.5 to 42.5, so its stroke covers 0 to 43 and no edge is
        // clipped.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    });
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 0, 12, 0);
    auto* text =
        characterOneLine(value.isEmpty() ? placeholder : value, 14,
                         value.isEmpty() ? &ThemeUtil::placeholderColor : &ThemeUtil::titleColor, box);
    text->setObjectName(QStringLiteral("selectorValue"));
    // The label and the arrow cover most of the box. Letting mouse events pass through them makes
    // hover and taps arrive at the box itself.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    auto* arrow =
        new SvgAssetWidget(QStringLiteral("assets/svgs/arrow_down.svg"), 12, ThemeUtil::subtitleColor(), box);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(arrow);
    setCharacterTap(box, std::move(onTap));
    return box;
}

// A text button with a plus icon, sized to its label. The font is set before the width is
// measured, and the painter reads the same font back from the button, so the measured and the
// drawn text agree.
MouseHover* addButton(const QString& label, std::function<void()> onTap, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(QStringLiteral("characterAddButton"));
    button->setAccessibleName(label);
    QFont f = button->font();
    f.setPixelSize(13);
    button->setFont(f);
    // The 26 extra pixels are the text's start at 20 (a 14 px icon and a 6 px gap) plus 6 px to
    // spare at the right.
    button->setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 26, 28);
    button->setPainter([label, button](QPainter& p, const QRect& r, bool hovering) {
        const QColor c = hovering ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor();
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                                                   QSizeF(14, 14), c, p.device()->devicePixelRatioF());
        p.drawImage(QPointF(0, (r.height() - 14) / 2.0), icon);
        p.setFont(button->font());
        p.setPen(c);
        p.drawText(r.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    });
    setCharacterTap(button, std::move(onTap));
    return button;
}

// A small cross that turns to the danger colour under the pointer. The 10 px icon is centred in a
// 28 px square, 9 px from each side, so the tap area is much larger than the drawing.
MouseHover* removeButton(const QString& accessible, std::function<void()> onTap, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(QStringLiteral("characterRemoveButton"));
    button->setAccessibleName(accessible);
    button->setFixedSize(28, 28);
    button->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        const QColor c = hovering ? characterDangerColor() : ThemeUtil::mutedTextColor();
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(10, 10), c,
                                                   p.device()->devicePixelRatioF());
        p.drawImage(QPointF((r.width() - 10) / 2.0, (r.height() - 10) / 2.0), icon);
    });
    setCharacterTap(button, std::move(onTap));
    return button;
}

// A row with a separator: title at the left, a muted one-line text and an arrow at the right.
MouseHover* linkRow(const QString& title, const QString& detail, std::function<void()> onTap,
                    QWidget* parent) {
    auto* row = new MouseHover(parent);
    row->setObjectName(QStringLiteral("characterLinkRow"));
    row->setAccessibleName(title);
    row->setFixedHeight(44);
    row->setPainter(&paintCharacterListRow);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(8);
    auto* titleLabel = themed(title, 14, &ThemeUtil::titleColor, row);
    // As in selectorBox(), the children let the mouse through, so the row is one tap target over
    // its full width.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(titleLabel);
    layout->addStretch(1);
    auto* detailLabel = characterOneLine(detail, 13, &ThemeUtil::mutedTextColor, row);
    detailLabel->setObjectName(QStringLiteral("linkDetail"));
    detailLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    detailLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(detailLabel, 1);
    // The arrow's colour is read once, when the row is built, whereas the labels beside it are
    // given a colour function.
    auto* arrow = new SvgAssetWidget(QStringLiteral("assets/svgs/arrow_right.svg"), 10,
                                     ThemeUtil::mutedTextColor(), row);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(arrow);
    setCharacterTap(row, std::move(onTap));
    return row;
}

// A label column of 96, a gap of 20 and the field; " *" marks a required row.
QWidget* formRow(const QString& label, QWidget* field, bool required, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 15);
    layout->setSpacing(20);
    auto* l = themed(required ? label + QStringLiteral(" *") : label, 14, &ThemeUtil::subtitleColor, row);
    l->setObjectName(QStringLiteral("formRowLabel"));
    l->setFixedWidth(96);
    layout->addWidget(l);
    // Callers create the field under the content widget; from here on it belongs to the row and is
    // deleted with it.
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

// A tag with a small cross at its right end. The cross is only painted, not a widget of its own:
// the form sets the tap on the complete chip, so tapping the text removes the tag as well.
class TagChip : public MouseHover {
public:
    TagChip(const QString& text, QWidget* parent) : MouseHover(parent), _text(text) {
        setObjectName(QStringLiteral("characterTagChip"));
        setAccessibleName(text);
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        // The width is the text plus 34. For a text 40 px wide the chip is 74: the text area runs
        // from 10 to 52 and the 8 px cross from 56 to 64, which leaves 10 px at the right.
        setFixedSize(QFontMetrics(f).horizontalAdvance(text) + 34, 26);
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 4, 4);
            p.setFont(font());
            p.setPen(ThemeUtil::titleColor());
            p.drawText(r.adjusted(10, 0, -22, 0), Qt::AlignVCenter | Qt::AlignLeft, _text);
            const QColor c = hovering ? characterDangerColor() : ThemeUtil::mutedTextColor();
            const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(8, 8),
                                                       c, p.device()->devicePixelRatioF());
            p.drawImage(QPointF(r.width() - 18, (r.height() - 8) / 2.0), icon);
        });
    }

private:
    QString _text;
};

// One colour of the highlight palette, drawn as a disc with a ring and a check mark while
// selected. The selection is fixed at construction; choosing another colour makes the form build
// new circles instead of updating these.
class ColourCircle : public MouseHover {
public:
    ColourCircle(const QString& colourText, bool selected, QWidget* parent)
        : MouseHover(parent), _colour(CharacterColor::paletteColor(colourText)), _selected(selected) {
        setObjectName(QStringLiteral("characterColourChoice"));
        // CharacterForm::selectColor() finds the rebuilt circle through this property and the
        // object name, so both must keep matching the strings used there.
        setProperty("colourText", colourText);
        setProperty("selected", selected);
        // Named by its colour; one choice of the row, checked while chosen.
        setAccessibleName(CharacterColor::paletteName(colourText));
        setFixedSize(36, 36);
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            // The disc is 26 px inside a 36 px widget. The 5 px margin leaves room for the hover
            // shadow and the selection ring, which would otherwise be cut at the widget's edge.
            const QRectF circle = QRectF(r).adjusted(5, 5, -5, -5);
            if (hovering) {
                paintCardShadow(p, circle, circle.width() / 2, _colour, 4, 0);
            }
            p.setPen(_selected ? QPen(ThemeUtil::titleColor(), 2) : Qt::NoPen);
            p.setBrush(_colour);
            p.drawEllipse(circle);
            if (_selected) {
                const QImage check =
                    SvgAssetWidget::render(QStringLiteral("assets/svgs/checked_stroke.svg"), QSizeF(14, 14),
                                           Qt::white, p.device()->devicePixelRatioF());
                // Subtracting 7, half of the 14 px icon, centres the check mark on the disc.
                p.drawImage(QPointF(circle.center().x() - 7, circle.center().y() - 7), check);
            }
        });
    }

private:
    QColor _colour;
    bool _selected;
};

} // namespace

// Names the dialog by its character, so id "42" gives "book-character-edit-42", while new
// characters share the "new" tag. The form keeps the tag it was opened with: neither a first save
// nor an identity repair changes it, because the dialog is dismissed by that name and the child
// dialogs' tags are built on it.
QString BookCharacterEditDialog::tag() const {
    return QStringLiteral("book-character-edit-") + (character ? *character->id : QStringLiteral("new"));
}

// Opens the dialog and returns the form built for it. The builder captures copies, so it does not
// depend on this object's lifetime. It hands the form out through a shared QPointer, which is
// still null if the builder has not run by the time showDialog() returns, and becomes null again
// once the form is deleted.
QPointer<CharacterForm> BookCharacterEditDialog::show() const {
    const BookCharacterEditDialog copy = *this;
    const QString dialogTag = tag();
    auto form = std::make_shared<QPointer<CharacterForm>>();
    CharacterDialogFrame::showDialog(dialogTag, [copy, dialogTag, form] {
        auto* f = new CharacterForm(copy, dialogTag);
        *form = f;
        return new EditorReminderPauseScope(EditorWorkSurface::character, f);
    });
    return *form;
}

// Takes over the dialog's settings and draws the first view. Without a character the form is new
// and always starts in editing mode; with one it starts there only when startEditing is set.
CharacterForm::CharacterForm(const BookCharacterEditDialog& dialog, QString dialogTag, QWidget* parent)
    : QWidget(parent), _dialogTag(std::move(dialogTag)), _bookId(dialog.bookId), _character(dialog.character),
      _isNew(!dialog.character), _isEditing(!dialog.character || dialog.startEditing),
      _outlines(dialog.outlines), _groups(dialog.groups),
      _unavailableOutlineIds(dialog.unavailableOutlineIds), _onSaved(dialog.onSaved) {
    setObjectName(QStringLiteral("characterForm"));
    // The lists are dereferenced without checks further down, so a missing one is replaced by an
    // empty list of the form's own. A list that was passed stays shared, and additions to it reach
    // the opener.
    if (!_outlines) {
        _outlines = std::make_shared<QList<ChapterEntity>>();
    }
    if (!_groups) {
        _groups = std::make_shared<QList<BookCharacterGroupEntity>>();
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The order matters: rebuild() fills the fields from the drafts, which are empty until the
    // record is loaded.
    loadFromRecord();
    rebuild();
}

CharacterForm::~CharacterForm() = default;

// Resets all drafts to the stored record, or to blanks and the default highlight colour for a new
// character. The constructor uses it to start and _cancelEditing() to throw changes away, so a new
// draft field must be set here too or it would survive a cancel.
void CharacterForm::loadFromRecord() {
    const BookCharacterEntity record = _character.value_or(BookCharacterEntity());
    _name = _character ? record.name : QString();
    _summary = _character ? record.summary : QString();
    _aliases = _character ? record.aliases() : QList<Json>();
    _tags = _character ? record.tags() : QStringList();
    _attributes = _character ? withTextIds(record.attributes()) : QList<Json>();
    // Only a stored record has list texts to check. Tags are not checked here, only aliases and
    // attributes.
    if (_character) {
        logUnreadable(QStringLiteral("别名"), record.aliasesJson, _aliases);
        logUnreadable(QStringLiteral("属性"), record.attributesJson, _attributes);
    }
    _outlineChapterId = _character ? record.outlineChapterId : QString();
    _groupId = _character ? record.groupId : QString();
    // A record without a colour opens with the default one selected, and a save then stores that
    // default.
    _highlightColor = _character && !record.highlightColor.isEmpty()
                          ? record.highlightColor
                          : QString::fromLatin1(CharacterColor::defaultText);
}

// Looks the group up in the shared list. An empty id and an id that is not in the list both give
// an empty name, which the callers show as "未分组".
QString CharacterForm::groupName(const QString& id) const {
    for (const BookCharacterGroupEntity& group : *_groups) {
        if (*group.id == id) {
            return group.name;
        }
    }
    return QString();
}

// Searches all outlines, including those marked unavailable, and returns a copy, so the result
// stays valid when the shared list grows or is rewritten.
std::optional<ChapterEntity> CharacterForm::findOutline(const QString& id) const {
    for (const ChapterEntity& outline : *_outlines) {
        if (*outline.id == id) {
            return outline;
        }
    }
    return std::nullopt;
}

// The outlines this character may be bound to. With outlines A, B and C, of which A and B are
// unavailable, a record bound to A gets A and C.
QList<ChapterEntity> CharacterForm::availableOutlines() const {
    // The exception follows the stored binding, not the draft: after another outline is picked,
    // the original can still be chosen again before saving.
    const QString own = _character ? _character->outlineChapterId : QString();
    QList<ChapterEntity> out;
    for (const ChapterEntity& outline : *_outlines) {
        if (!_unavailableOutlineIds.contains(*outline.id) || (!own.isEmpty() && *outline.id == own)) {
            out.append(outline);
        }
    }
    return out;
}

// Replaces the complete frame with one built from the current state. Widgets made earlier do not
// survive it, so callbacks go through the form, and unsaved input has to be in the drafts before
// this is called.
void CharacterForm::rebuild() {
    // Without this the view would jump to the top after each added tag or toggled alias.
    int scrollValue = 0;
    if (_scroll) {
        scrollValue = _scroll->verticalScrollBar()->value();
    }
    if (_frame) {
        // The old view may be delivering the tap that led here: it goes later, out of the tree.
        layout()->removeWidget(_frame);
        _frame->hide();
        // Leaving the tree at once matters as well: findChildren() in selectColor() would
        // otherwise meet the old circles beside the new ones.
        _frame->setParent(nullptr);
        _frame->deleteLater();
    }
    QWidget* content = _isEditing ? buildEditContent() : buildDetailsContent();
    auto* scroll = DialogFrame::transparentScroll(content);
    scroll->setObjectName(QStringLiteral("characterFormScroll"));
    scroll->setWidgetResizable(true);
    _scroll = scroll;

    CharacterDialogFrame::Options o;
    o.tag = _dialogTag;
    o.title = _isEditing ? (_isNew ? QStringLiteral("新建角色") : QStringLiteral("编辑角色"))
                         : QStringLiteral("角色详情");
    o.content = scroll;
    o.actions = buildActions();
    o.width = dialogWidth;
    o.height = dialogHeight;
    o.maxHeight = dialogHeight;
    _frame = new CharacterDialogFrame(o, this);
    layout()->addWidget(_frame);
    _frame->show();
    // A scroll bar clamps a value to the range it has at that moment, so the offset is put back
    // last, with the new content in place and the frame shown.
    scroll->verticalScrollBar()->setValue(scrollValue);
}

// Chooses the buttons by mode: close and edit for the details, cancel and save for a new
// character, and delete in addition for an existing one. It runs within rebuild(), so changing
// _isSaving needs a rebuild before the buttons follow.
QList<QWidget*> CharacterForm::buildActions() {
    const QString tag = _dialogTag;
    if (!_isEditing) {
        return {
            new CharacterDialogButton(QStringLiteral("关闭"), [tag] { CharacterDialogFrame::dismiss(tag); }),
            new CharacterDialogButton(QStringLiteral("编辑角色"),
                                      whileShown([](CharacterForm* f) { f->_startEditing(); }), true)};
    }
    auto* save = new CharacterDialogButton(
        _isSaving ? QStringLiteral("保存中") : QStringLiteral("保存"),
        _isSaving ? std::function<void()>() : whileShown([](CharacterForm* f) { f->_save(); }), true);
    save->setObjectName(QStringLiteral("characterSave"));
    auto cancel = whileShown([](CharacterForm* f) { f->_cancelEditing(); });
    if (_isNew) {
        return {new CharacterDialogButton(QStringLiteral("取消"), cancel), save};
    }
    auto* remove = new MouseHover;
    remove->setObjectName(QStringLiteral("characterDelete"));
    remove->setAccessibleName(QStringLiteral("删除角色"));
    remove->setFixedSize(76, 30);
    remove->setPainter([remove](QPainter& p, const QRect& r, bool hovering) {
        QFont f = remove->font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(hovering ? characterDangerColor().darker(130) : characterDangerColor());
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("删除角色"));
    });
    remove->setOnTap(whileShown([](CharacterForm* f, QWidget*, QPoint) { f->_confirmDelete(); }));
    return {remove, nullptr, new CharacterDialogButton(QStringLiteral("取消编辑"), cancel), save};
}

// The rows to the character's appearances and relations, used by both the details and the editing
// view. The appearance summary is read from the record at build time, so new counts show only
// after they are put into _character and the form is rebuilt.
QWidget* CharacterForm::linkRows(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new CharacterDialogSectionTitle(QStringLiteral("角色联动"), {}, nullptr, box));
    const BookCharacterEntity record = _character.value_or(BookCharacterEntity());
    column->addWidget(linkRow(QStringLiteral("出场记录"),
                              CharacterCopy::appearanceSummary(record.mentionCount, record.chapterCount,
                                                               record.characterScanStatus != 0),
                              whileShown([](CharacterForm* f) { f->_openAppearances(); }), box));
    column->addWidget(linkRow(QStringLiteral("角色关系"), QStringLiteral("查看与编辑角色关系"),
                              whileShown([](CharacterForm* f) { f->_openRelations(); }), box));
    return box;
}

// Builds the read-only view. It reads the stored record and not the drafts, and looks the group
// and outline names up in the shared lists, so an id that is not found there appears as ungrouped
// or unbound.
QWidget* CharacterForm::buildDetailsContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    const BookCharacterEntity record = _character.value_or(BookCharacterEntity());
    CharacterProfileContent::Options o;
    const QString group = groupName(record.groupId);
    o.groupName = group.isEmpty() ? QStringLiteral("未分组") : group;
    const std::optional<ChapterEntity> outline = findOutline(record.outlineChapterId);
    o.outlineTitle = outline ? *outline->title : QStringLiteral("未绑定");
    // The callback is set only for an outline that was found. It captures a copy, because the
    // optional is gone by the time of the tap.
    if (outline) {
        const ChapterEntity found = *outline;
        o.onOpenOutline = whileShown([found](CharacterForm* f) { f->_openOutline(found); });
    }
    column->addWidget(new CharacterProfileContent(record, o, content));
    column->addWidget(linkRows(content));
    column->addStretch(1);
    return content;
}

// Builds the editing view from the drafts, section by section. Text fields write straight back
// into their draft; the other controls call a method that changes the draft and rebuilds.
QWidget* CharacterForm::buildEditContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(6);
    auto section = [&](const QString& title, const QString& description = {},
                       CharacterAttributeStructureActions* actions = nullptr) {
        column->addWidget(new CharacterDialogSectionTitle(title, description, actions, content));
    };

    section(QStringLiteral("基本资料"));
    auto* nameField = characterSingleLine(_name, QStringLiteral("请输入角色名字"),
                                          CharacterQuickCreateService::maxNameLength, content, true);
    nameField->setObjectName(QStringLiteral("characterNameField"));
    // No rebuild on typing: it would delete the field under the caret. Since the draft always has
    // the latest text, a rebuild caused by another control brings the typed name back.
    connect(nameField->edit(), &QLineEdit::textChanged, this, [this](const QString& t) { _name = t; });
    column->addWidget(formRow(QStringLiteral("角色名字"), nameField, true, content));
    auto* summaryField = characterSingleLine(_summary, QStringLiteral("用一句话描述这个角色"), 300, content);
    summaryField->setObjectName(QStringLiteral("characterSummaryField"));
    connect(summaryField->edit(), &QLineEdit::textChanged, this, [this](const QString& t) { _summary = t; });
    column->addWidget(formRow(QStringLiteral("一句话简介"), summaryField, false, content));

    section(QStringLiteral("角色分组"));
    auto* group = selectorBox(QStringLiteral("角色分组"), groupName(_groupId), QStringLiteral("未分组"),
                              whileShown([](CharacterForm* f) { f->_showGroupSelector(); }), content);
    group->setObjectName(QStringLiteral("characterGroupSelector"));
    column->addWidget(group);

    section(QStringLiteral("别名"), QStringLiteral("别名可以单独设置是否参与正文识别。"));
    if (_aliases.isEmpty()) {
        column->addWidget(themed(QStringLiteral("暂无别名"), 13, &ThemeUtil::mutedTextColor, content));
    }
    // The callbacks identify an alias by its position. That holds because adding or removing one
    // rebuilds the rows with fresh positions, and the methods check the range again.
    for (int i = 0; i < _aliases.size(); ++i) {
        const Json& alias = _aliases[i];
        auto it = alias.find("enableMatch");
        // Matching is on unless the key is exactly boolean false. A missing key, a null or a
        // number such as 0 therefore counts as on.
        const bool enabled = !(it != alias.end() && it->is_boolean() && !it->get<bool>());
        auto* row = new DialogUnderlinedRow;
        row->setObjectName(QStringLiteral("characterAliasRow"));
        row->setParent(content);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 6, 0, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(themed(textOf(alias, "name"), 14, &ThemeUtil::titleColor, row));
        auto* state = themed(enabled ? QStringLiteral("参与正文识别") : QStringLiteral("不参与正文识别"), 12,
                             &ThemeUtil::mutedTextColor, row);
        state->setObjectName(QStringLiteral("aliasMatchState"));
        texts->addWidget(state);
        layout->addLayout(texts, 1);
        auto* toggle = new CustomSwitch(
            enabled, whileShown([i](CharacterForm* f, bool on) { f->setAliasMatch(i, on); }), row);
        toggle->setObjectName(QStringLiteral("aliasMatchSwitch"));
        layout->addWidget(toggle);
        layout->addWidget(removeButton(QStringLiteral("删除别名"),
                                       whileShown([i](CharacterForm* f) { f->removeAlias(i); }), row));
        column->addWidget(row);
    }
    column->addWidget(nameButton(QStringLiteral("添加别名"), QStringLiteral("-add-alias"),
                                 QStringLiteral("请输入角色别名"), 100, &CharacterForm::addAlias, content));

    section(QStringLiteral("自定义标签"));
    if (_tags.isEmpty()) {
        column->addWidget(themed(QStringLiteral("例如：主角、正派、反派、路人甲"), 13,
                                 &ThemeUtil::mutedTextColor, content));
    } else {
        auto* chips = new CharacterWrapRow(8, content);
        for (int i = 0; i < _tags.size(); ++i) {
            auto* chip = new TagChip(_tags[i], chips);
            // Like the alias rows, the chip carries its position in the list, which is renewed by
            // the rebuild after each change.
            chip->setOnTap(whileShown([i](CharacterForm* f, QWidget*, QPoint) { f->removeTag(i); }));
            chips->addWidget(chip);
        }
        column->addWidget(chips);
    }
    column->addWidget(nameButton(QStringLiteral("添加标签"), QStringLiteral("-add-tag"),
                                 QStringLiteral("例如：主角、正派、反派、路人甲"), 20, &CharacterForm::addTag,
                                 content));

    // Stays empty while there are no attributes, as there would be no structure to copy; applying
    // one from the clipboard is offered in either case.
    std::function<void()> onCopy;
    if (!_attributes.isEmpty()) {
        onCopy = whileShown([](CharacterForm* f) { ErrorZone::spawn(f->_copyAttributeStructure()); });
    }
    auto* structure = new CharacterAttributeStructureActions(
        onCopy, whileShown([](CharacterForm* f) { ErrorZone::spawn(f->_applyAttributeStructure()); }));
    section(QStringLiteral("自定义属性"), {}, structure);
    if (_attributes.isEmpty()) {
        column->addWidget(themed(QStringLiteral("例如：介绍、性别、年龄、身高、体重"), 13,
                                 &ThemeUtil::mutedTextColor, content));
    }
    for (int i = 0; i < _attributes.size(); ++i) {
        const Json& attribute = _attributes[i];
        auto it = attribute.find("name");
        // An attribute without a name is labelled "属性", and the same word completes the hint of
        // its value field. The stored attribute is not changed by this.
        const QString name =
            it == attribute.end() || it->is_null() ? QStringLiteral("属性") : JsonConvert::textForm(*it);
        auto* row = new QWidget(content);
        row->setObjectName(QStringLiteral("characterAttributeRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->setSpacing(12);
        auto* label = themed(name, 14, &ThemeUtil::subtitleColor, row);
        label->setWordWrap(true);
        label->setFixedWidth(96);
        // Long names wrap within the 96 px column but stop at two lines: with a line spacing of 19
        // the label is at most 38 px high, so one name cannot stretch its row further.
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2);
        layout->addWidget(label);
        auto* value =
            characterSingleLine(textOf(attribute, "value"), QStringLiteral("请输入") + name, -1, row);
        value->setObjectName(QStringLiteral("characterAttributeValue"));
        // The form is the connection's context object, so Qt drops the connection when either the
        // field or the form is deleted.
        connect(value->edit(), &QLineEdit::textChanged, this,
                [this, i](const QString& t) { setAttributeValue(i, t); });
        layout->addWidget(value, 1);
        layout->addWidget(removeButton(QStringLiteral("删除属性"),
                                       whileShown([i](CharacterForm* f) { f->removeAttribute(i); }), row));
        column->addWidget(row);
    }
    column->addWidget(nameButton(QStringLiteral("添加属性"), QStringLiteral("-add-attribute"),
                                 QStringLiteral("请输入属性名称"), 50, &CharacterForm::addAttribute,
                                 content));

    section(QStringLiteral("角色设定大纲"), QStringLiteral("可选择绑定；仅作为角色长篇描述或笔记。"));
    std::optional<ChapterEntity> bound;
    // Only outlines that may be bound are searched. A draft id that is not among them is displayed
    // as unbound, but the draft itself keeps it until another choice is made.
    for (const ChapterEntity& outline : availableOutlines()) {
        if (!_outlineChapterId.isEmpty() && *outline.id == _outlineChapterId) {
            bound = outline;
        }
    }
    // A bound outline gets a row that opens it and a separate small link to change it; without
    // one, a single selector box does the choosing.
    if (bound) {
        const ChapterEntity found = *bound;
        column->addWidget(linkRow(QStringLiteral("角色设定大纲"), *found.title,
                                  whileShown([found](CharacterForm* f) { f->_openOutline(found); }),
                                  content));
        auto* change = new MouseHover(content);
        change->setObjectName(QStringLiteral("characterChangeOutline"));
        change->setAccessibleName(QStringLiteral("更换或解除绑定"));
        QFont f = change->font();
        f.setPixelSize(12);
        change->setFont(f);
        change->setFixedSize(QFontMetrics(f).horizontalAdvance(QStringLiteral("更换或解除绑定")) + 8, 24);
        change->setPainter([change](QPainter& p, const QRect& r, bool) {
            p.setFont(change->font());
            p.setPen(ThemeUtil::accentColor());
            p.drawText(r, Qt::AlignCenter, QStringLiteral("更换或解除绑定"));
        });
        change->setOnTap(
            whileShown([](CharacterForm* form, QWidget*, QPoint) { form->_showOutlineSelector(); }));
        column->addWidget(change, 0, Qt::AlignRight);
    } else {
        auto* box =
            selectorBox(QStringLiteral("绑定角色设定大纲"), QString(), QStringLiteral("未绑定"),
                        whileShown([](CharacterForm* form) { form->_showOutlineSelector(); }), content);
        box->setObjectName(QStringLiteral("characterOutlineSelector"));
        column->addWidget(box);
    }

    section(QStringLiteral("正文高亮颜色"));
    auto* colours = new CharacterWrapRow(4, content);
    auto* colourChoice = new ChoiceGroup(colours, ChoiceGroup::Kind::choices);
    for (const QString& colour : CharacterColor::palette()) {
        // Colours are compared as exact text. A stored value written differently from the
        // palette's, for instance in another letter case, leaves no circle selected.
        auto* circle = new ColourCircle(colour, colour == _highlightColor, colours);
        circle->setOnTap(
            whileShown([colour](CharacterForm* form, QWidget*, QPoint) { form->selectColor(colour); }));
        colours->addWidget(circle);
        colourChoice->add(circle, colour == _highlightColor);
    }
    column->addWidget(colours);

    // A new character has no stored record yet, so there are no appearances or relations to lead
    // to.
    if (!_isNew) {
        column->addWidget(linkRows(content));
    }
    column->addStretch(1);
    return content;
}

// Opens a dialog with one text field on behalf of the form. The suffix is added to the form's tag,
// giving for example "book-character-edit-new-add-tag", so each kind of child dialog has a name of
// its own.
void CharacterForm::showSingleField(const QString& suffix, const QString& title, const QString& hint,
                                    const QString& confirmLabel, int maxLength,
                                    std::function<void(const QString&)> onConfirm) {
    CharacterSingleFieldDialog d;
    d.tag = _dialogTag + suffix;
    d.title = title;
    d.hint = hint;
    d.confirmLabel = confirmLabel;
    d.maxLength = maxLength;
    d.onConfirm = std::move(onConfirm);
    d.show();
}

// An add button that asks for a name and passes it to the given member function, such as addTag or
// addAlias. The form is resolved twice through whileShown(): once for the tap and again for the
// confirmation, which comes later and must not rely on the button, since a rebuild may have
// deleted it.
QWidget* CharacterForm::nameButton(const QString& label, const QString& suffix, const QString& hint,
                                   int maxLength, void (CharacterForm::*onName)(const QString&),
                                   QWidget* parent) {
    // The button's label is also the dialog's title; its confirm label is "添加".
    return addButton(label, whileShown([label, suffix, hint, maxLength, onName](CharacterForm* f) {
                         f->showSingleField(suffix, label, hint, QStringLiteral("添加"), maxLength,
                                            f->whileShown([onName](CharacterForm* form, const QString& text) {
                                                (form->*onName)(text);
                                            }));
                     }),
                     parent);
}

// Adds a tag to the draft. Tags are compared as exact text, and a duplicate only produces a toast,
// leaving the list and the view alone.
void CharacterForm::addTag(const QString& text) {
    if (_tags.contains(text)) {
        HUDUtil::showToast(QStringLiteral("该标签已存在"));
        return;
    }
    _tags.append(text);
    rebuild();
}

// The index comes from a chip's callback; one outside the list is ignored.
void CharacterForm::removeTag(int index) {
    if (index >= 0 && index < _tags.size()) {
        _tags.removeAt(index);
        rebuild();
    }
}

// Adds an alias to the draft with a new id, taking part in matching by default. The name must
// differ from the other aliases' names, compared as exact text.
void CharacterForm::addAlias(const QString& text) {
    for (const Json& alias : _aliases) {
        if (textOf(alias, "name") == text) {
            HUDUtil::showToast(QStringLiteral("该别名已存在"));
            return;
        }
    }
    Json alias = Json::object();
    alias["id"] = JsonUtil::s(IDUtil::getId());
    alias["name"] = JsonUtil::s(text);
    alias["enableMatch"] = true;
    _aliases.append(alias);
    rebuild();
}

// Stores the switch as a real boolean, whatever the key held before. The rebuild is needed for the
// line under the alias that tells whether it is matched.
void CharacterForm::setAliasMatch(int index, bool enabled) {
    if (index >= 0 && index < _aliases.size()) {
        _aliases[index]["enableMatch"] = enabled;
        rebuild();
    }
}

void CharacterForm::removeAlias(int index) {
    if (index >= 0 && index < _aliases.size()) {
        _aliases.removeAt(index);
        rebuild();
    }
}

// Adds an attribute with an empty value. Unlike tags and aliases, names are not compared, so two
// attributes may share one.
void CharacterForm::addAttribute(const QString& name) {
    Json attribute = Json::object();
    attribute["id"] = JsonUtil::s(IDUtil::getId());
    attribute["name"] = JsonUtil::s(name);
    attribute["value"] = "";
    attribute["inputType"] = JsonUtil::s(kAttributeInputType);
    // The position at the end of the list. After the middle one of three is removed, the rest have
    // sorts 0 and 2 and a new one also gets 2; saving renumbers them to 0, 1 and 2 in list order.
    attribute["sort"] = static_cast<qint64>(_attributes.size());
    _attributes.append(attribute);
    rebuild();
}

// Runs on each keystroke in a value field and therefore does not rebuild, which would replace the
// field being typed in.
void CharacterForm::setAttributeValue(int index, const QString& value) {
    if (index >= 0 && index < _attributes.size()) {
        _attributes[index]["value"] = JsonUtil::s(value);
    }
}

void CharacterForm::removeAttribute(int index) {
    if (index >= 0 && index < _attributes.size()) {
        _attributes.removeAt(index);
        rebuild();
    }
}

// Sets the draft colour and keeps keyboard use going across the rebuild. The focus has to be
// examined first, because afterwards the focused circle is out of the tree; a circle belonging to
// another form does not count.
void CharacterForm::selectColor(const QString& colour) {
    QWidget* focused = QApplication::focusWidget();
    const bool onCircle = focused && focused->objectName() == QLatin1String("characterColourChoice") && isAncestorOf(focused);
    _highlightColor = colour;
    rebuild();
    // The circles are made again: the keyboard stays on the one chosen.
    if (!onCircle) return;
    for (QWidget* circle : findChildren<QWidget*>(QStringLiteral("characterColourChoice"))) {
        if (circle->property("colourText").toString() == colour) {
            // A widget that is not visible yet does not take the focus at once, so the new circle
            // is shown before it is given the keyboard.
            circle->show();
            circle->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Changes only the draft; the record takes the group when it is saved. An empty id means
// ungrouped.
void CharacterForm::selectGroup(const QString& id) {
    _groupId = id;
    rebuild();
}

// Binds the draft to an outline, or unbinds it when the id is empty.
void CharacterForm::selectOutline(const QString& id) {
    _outlineChapterId = id;
    rebuild();
}

// The drafts need no loading here: the constructor filled them, and _cancelEditing() resets them
// before it returns to the details.
void CharacterForm::_startEditing() {
    _isEditing = true;
    rebuild();
}

// Saves and closes the dialog on success; after a failure the form stays open with its drafts.
void CharacterForm::_save() {
    QPointer<CharacterForm> self(this);
    // The lambda is a coroutine that outlives this call, so it captures nothing: captures would
    // die with the closure, while the parameter is kept in the coroutine's own frame.
    auto run = [](QPointer<CharacterForm> form) -> QCoro::Task<void> {
        QCoro::Task<bool> persist = form->_persistCharacter();
        const bool saved = co_await std::move(persist);
        if (saved && form) {
            CharacterDialogFrame::dismiss(form->_dialogTag);
        }
    };
    ErrorZone::spawn(run(self));
}

// Writes the drafts to the database and returns true once everything has been done. It is shared
// by the save button and persistThenOpen(). From the first co_await on, the form may be gone, so
// the code uses its local copies and reaches the form only through self.
QCoro::Task<bool> CharacterForm::_persistCharacter() {
    if (_isSaving) {
        co_return false;
    }
    // The name is checked before _isSaving is set, so a rejected one leaves the form editable and
    // unchanged.
    const std::optional<QString> name = CharacterQuickCreateService::normalizeCandidate(_name);
    if (!name) {
        HUDUtil::showToast(QStringLiteral("请输入角色名字"));
        co_return false;
    }
    QPointer<CharacterForm> self(this);
    _isSaving = true;
    // Redraws the actions with the save button inactive and labelled as saving.
    rebuild();
    const QString bookId = _bookId;
    const std::function<void()> onSaved = _onSaved;
    bool stored = false;
    bool vanished = false;
    try {
        BookCharacterEntity record;
        const bool creating = !_character;
        if (creating) {
            record.id = IDUtil::getId();
            record.bookId = bookId;
            record.sort = 0;
            record.mentionCount = 0;
            record.chapterCount = 0;
            record.characterScanStatus = TBCharacterScanMeta::stale;
        } else {
            // Starting from the stored record keeps the values the form does not edit, such as its
            // sort position and mention counts.
            record = *_character;
        }
        record.name = *name;
        record.groupId = _groupId;
        record.setAliases(_aliases);
        record.summary = _summary.trimmed();
        record.setTags(_tags);
        // Order and input type are normalised in a copy. The form takes this copy over only after
        // the row has been written.
        QList<Json> attributes = _attributes;
        for (int i = 0; i < attributes.size(); ++i) {
            attributes[i]["sort"] = static_cast<qint64>(i);
            attributes[i]["inputType"] = JsonUtil::s(kAttributeInputType);
        }
        record.setAttributes(attributes);
        record.outlineChapterId = _outlineChapterId;
        record.highlightColor = _highlightColor;

        TBBookCharacter characters;
        if (creating) {
            QCoro::Task<qint64> maxSortTask = characters.getMaxSort(bookId);
            const qint64 maxSort = co_await std::move(maxSortTask);
            // Puts the new character last: if the largest sort in the book is 7, it gets 8.
            record.sort = maxSort + 1;
            QCoro::Task<qint64> create = characters.createCharacter(record);
            co_await std::move(create);
            if (self) {
                // The form adopts the record right after it is created. If a later step throws,
                // _character is already set, so the next save updates this row instead of creating
                // a second one.
                self->_character = record;
                self->_isNew = false;
                self->_attributes = attributes;
            }
        } else {
            QCoro::Task<int> update = characters.updateCharacterForm(record);
            const int changed = co_await std::move(update);
            // No changed row means the character is no longer stored under this id. The scan mark,
            // the event and the callback are then skipped, and the user is asked to reopen it.
            if (changed == 0) {
                vanished = true;
            } else if (self) {
                self->_character = record;
                self->_attributes = attributes;
            }
        }
        if (!vanished) {
            // Names and aliases may have changed, which makes the book's stored mention counts
            // outdated. The mark is written before the event is fired, so listeners that read it
            // find the new state.
            TBCharacterScanMeta meta;
            QCoro::Task<qint64> stale = meta.markStale(bookId);
            co_await std::move(stale);
            eventBus().fire(CharacterDataChangedEvent(bookId));
            if (onSaved) {
                onSaved();
            }
            stored = true;
        }
    } catch (...) {
        LogUtil::e(QStringLiteral("保存角色失败: ") + ErrorZone::describe(std::current_exception()), {},
                   false);
        HUDUtil::showToast(QStringLiteral("保存失败，请稍后重试"));
    }
    if (vanished) {
        HUDUtil::showToast(QStringLiteral("角色数据已在同步中更新，请重新打开后再编辑"));
    }
    // Reached after success and failure alike, so the save button becomes usable again in either
    // case.
    if (self) {
        self->_isSaving = false;
        self->rebuild();
    }
    co_return stored;
}

// A new character has no details view to go back to, so cancelling closes the dialog. Otherwise
// the drafts are reset and the details shown; groups and outlines created in the meantime stay in
// the shared lists.
void CharacterForm::_cancelEditing() {
    if (_isNew) {
        CharacterDialogFrame::dismiss(_dialogTag);
        return;
    }
    loadFromRecord();
    // The rebuild removes the field being edited, so it gives up the focus beforehand.
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    _isEditing = false;
    rebuild();
}

// Asks before deleting. Without a stored character there is nothing to delete, and
// deleteCharacter() relies on this check because it dereferences _character.
void CharacterForm::_confirmDelete() {
    if (!_character) {
        return;
    }
    CharacterDialogFrame::showConfirmation(
        {_dialogTag + QStringLiteral("-delete-confirm"), QStringLiteral("删除角色"),
         QStringLiteral("删除后角色会进入回收站，正文和绑定的角色设定大纲不会被删除。"),
         QStringLiteral("删除"), true, 350, 680,
         whileShown([](CharacterForm* f) { ErrorZone::spawn(f->deleteCharacter()); })});
}

QCoro::Task<void> CharacterForm::deleteCharacter() {
    // Everything needed later is copied before the first wait; after it the coroutine does not
    // touch the form, so closing the dialog in between does not stop the remaining steps.
    const QString id = *_character->id;
    const QString bookId = _bookId;
    const QString tag = _dialogTag;
    const std::function<void()> onSaved = _onSaved;
    TBBookCharacter characters;
    QCoro::Task<int> trash = characters.softDeleteCharacter(id);
    co_await std::move(trash);
    // The trashed card's names no longer count as its mentions.
    TBCharacterScanMeta meta;
    QCoro::Task<qint64> stale = meta.markStale(bookId);
    co_await std::move(stale);
    eventBus().fire(CharacterDataChangedEvent(bookId));
    if (onSaved) {
        onSaved();
    }
    CharacterDialogFrame::dismiss(tag);
}

// Offers the groups together with a way to create one; both paths end with the chosen id in
// _groupId.
void CharacterForm::_showGroupSelector() {
    BookCharacterGroupDialog d;
    d.tag = _dialogTag + QStringLiteral("-group-selector");
    d.groups = *_groups;
    d.selectedId = _groupId;
    d.onSelected = whileShown([](CharacterForm* f, const QString& id) { f->selectGroup(id); });
    d.onCreate = whileShown([](CharacterForm* f) { f->_createGroup(); });
    d.show();
}

// Offers only the outlines the character may be bound to, and creating a new one as an
// alternative.
void CharacterForm::_showOutlineSelector() {
    BookCharacterOutlineDialog d;
    d.tag = _dialogTag + QStringLiteral("-outline-selector");
    d.outlines = availableOutlines();
    d.selectedId = _outlineChapterId;
    d.onSelected = whileShown([](CharacterForm* f, const QString& id) { f->selectOutline(id); });
    d.onCreate = whileShown([](CharacterForm* f) { f->_createOutline(); });
    d.show();
}

void CharacterForm::_createGroup() {
    showSingleField(QStringLiteral("-create-group"), QStringLiteral("新建分组"),
                    QStringLiteral("请输入分组名称"), QStringLiteral("创建并选择"), 30,
                    whileShown([](CharacterForm* f, const QString& name) {
                        ErrorZone::spawn(f->createGroupNamed(name));
                    }));
}

// Creates a group and selects it in the draft. The name is taken by value because the coroutine
// continues after the callback that passed it has returned. Without a result nothing changes here.
QCoro::Task<void> CharacterForm::createGroupNamed(QString name) {
    QPointer<CharacterForm> self(this);
    const QString bookId = _bookId;
    QCoro::Task<std::optional<BookCharacterGroupEntity>> creating = CharacterGroups::create(bookId, name, *_groups);
    const std::optional<BookCharacterGroupEntity> group = co_await std::move(creating);
    if (!group || !self) {
        co_return;
    }
    // The list is shared, so the opener sees the group too. It must be in the list before the
    // rebuild, or groupName() would not find it and the selector would read "未分组".
    self->_groups->append(*group);
    self->_groupId = *group->id;
    self->rebuild();
    eventBus().fire(CharacterDataChangedEvent(bookId));
}

void CharacterForm::_createOutline() {
    showSingleField(QStringLiteral("-create-outline"), QStringLiteral("新建角色设定大纲"),
                    QStringLiteral("请输入角色设定大纲标题"), QStringLiteral("创建并绑定"), 40,
                    whileShown([](CharacterForm* f, const QString& title) {
                        ErrorZone::spawn(f->createOutlineTitled(title));
                    }));
}

// Creates an outline for character settings and binds the draft to it; the character's row takes
// the binding only when it is saved.
QCoro::Task<void> CharacterForm::createOutlineTitled(QString title) {
    QPointer<CharacterForm> self(this);
    const QString bookId = _bookId;
    const EditorConfigLogic* config = ServiceLocator::instance().find<EditorConfigLogic>();
    // Without an editor configuration the outline is created without indentation.
    const bool indent = config && config->isFormatIntent();
    constexpr int characterSettingType = 5;
    QCoro::Task<std::optional<ChapterEntity>> create =
        CreateOutlineDialog::createOutline(bookId, characterSettingType, title, indent);
    const std::optional<ChapterEntity> outline = co_await std::move(create);
    if (!outline) {
        co_return;
    }
    // The menu is reloaded before the form is checked, because the outline exists even if the
    // dialog was closed while it was being created.
    if (BookMenuLogic* menu = ServiceLocator::instance().find<BookMenuLogic>()) {
        QCoro::Task<void> reload = menu->updateBookInfo();
        co_await std::move(reload);
    }
    if (!self) {
        co_return;
    }
    self->_outlines->append(*outline);
    self->_outlineChapterId = *outline->id;
    self->rebuild();
}

// Opens an outline, which closes this dialog. For a new character that would lose the card, so a
// confirmation offers to save it first.
void CharacterForm::_openOutline(const ChapterEntity& outline) {
    if (!_isNew) {
        openOutlineNow(outline);
        return;
    }
    // The reference may no longer be valid when the user confirms, so the callback holds a copy.
    const ChapterEntity target = outline;
    CharacterDialogFrame::showConfirmation(
        {_dialogTag + QStringLiteral("-save-before-open-outline"), QStringLiteral("保存角色"),
         QStringLiteral("当前角色还未保存，保存后才可前往大纲编辑。是否现在保存？"), QStringLiteral("保存"),
         false, 360, 260,
         whileShown([target](CharacterForm* f) { ErrorZone::spawn(f->persistThenOpen(target)); })});
}

// Goes on to the outline only after a successful save. When the name is missing or the write
// fails, the form stays open and _persistCharacter() has already shown the reason.
QCoro::Task<void> CharacterForm::persistThenOpen(ChapterEntity outline) {
    QPointer<CharacterForm> self(this);
    QCoro::Task<bool> persist = _persistCharacter();
    const bool saved = co_await std::move(persist);
    if (saved && self) {
        self->openOutlineNow(outline);
    }
}

void CharacterForm::openOutlineNow(const ChapterEntity& outline) {
    CharacterDialogFrame::dismiss(_dialogTag);
    if (BookMenuLogic* menu = ServiceLocator::instance().find<BookMenuLogic>()) {
        ErrorZone::spawn(menu->openChapterInNewPane(outline));
    }
}

void CharacterForm::_openAppearances() {
    if (!_character) {
        return;
    }
    // The dialog writes its counts (and a repair's ids) into this record; the form takes them
    // after each load and rebuilds, so the link row's summary follows.
    auto record = std::make_shared<BookCharacterEntity>(*_character);
    QPointer<CharacterForm> self(this);
    BookCharacterAppearanceDialog::open(_bookId, record, _dialogTag, [self, record] {
        if (!self || !self->_character) {
            return;
        }
        // Only the ids and counts are copied back. Taking the complete record would replace fields
        // that a save may have changed since the dialog was opened.
        self->_character->id = record->id;
        self->_character->bookId = record->bookId;
        self->_character->mentionCount = record->mentionCount;
        self->_character->chapterCount = record->chapterCount;
        self->rebuild();
    });
}

void CharacterForm::_openRelations() {
    // The dialog loads the book's characters itself; the card is all this form knows of them.
    QList<BookCharacterEntity> known;
    if (_character) {
        known.append(*_character);
    }
    BookCharacterRelationDialog::open(_bookId, known);
}

// Copies the attributes' structure to the clipboard and reports the outcome: failed, the number
// copied, or nothing to copy. It works on a copy of the drafts, so unsaved attributes are included
// and edits made while it waits do not disturb it.
QCoro::Task<void> CharacterForm::_copyAttributeStructure() {
    QPointer<CharacterForm> self(this);
    const QList<Json> attributes = _attributes;
    int count = 0;
    bool failed = false;
    try {
        QCoro::Task<int> copy = CharacterAttributeStructureClipboard::copyAttributes(attributes);
        count = co_await std::move(copy);
    } catch (...) {
        failed = true;
    }
    // With the form gone, the result is dropped without a toast.
    if (!self) {
        co_return;
    }
    if (failed) {
        HUDUtil::showToast(QStringLiteral("复制失败，请重试"));
    } else if (count > 0) {
        HUDUtil::showToast(CharacterCopy::attributeStructureCopied(count));
    } else {
        HUDUtil::showToast(QStringLiteral("暂无可复制的自定义属性"));
    }
}

// Adds the attribute names read from the clipboard that the form does not have yet. Existing
// attributes and their values are kept, the new ones start empty, and nothing is stored until the
// form is saved.
QCoro::Task<void> CharacterForm::_applyAttributeStructure() {
    QPointer<CharacterForm> self(this);
    std::optional<QStringList> names;
    bool failed = false;
    try {
        QCoro::Task<std::optional<QStringList>> read =
            CharacterAttributeStructureClipboard::readAttributeNames();
        names = co_await std::move(read);
    } catch (...) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        HUDUtil::showToast(QStringLiteral("读取剪贴板失败，请重试"));
        co_return;
    }
    if (!names || names->isEmpty()) {
        HUDUtil::showToast(QStringLiteral("剪贴板中没有可应用的属性结构"));
        co_return;
    }
    // The comparison uses the attributes as they are after the wait, so one added while the
    // clipboard was being read is not added again.
    const QStringList missing = CharacterAttributeStructureClipboard::missingAttributeNames(
        CharacterAttributeStructureClipboard::attributeNames(self->_attributes), *names);
    if (missing.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("这些属性名称已存在，无需重复添加"));
        co_return;
    }
    for (const QString& name : missing) {
        Json attribute = Json::object();
        attribute["id"] = JsonUtil::s(IDUtil::getId());
        attribute["name"] = JsonUtil::s(name);
        attribute["value"] = "";
        attribute["inputType"] = JsonUtil::s(kAttributeInputType);
        // The size is read before each append, so with four attributes present the first new one
        // gets 4 and the next 5.
        attribute["sort"] = static_cast<qint64>(self->_attributes.size());
        self->_attributes.append(attribute);
    }
    self->rebuild();
    // The toast gets the number added and the number skipped: for three names read of which two
    // were missing, that is 2 and 1.
    HUDUtil::showToast(CharacterCopy::attributeStructureApplied(
        static_cast<int>(missing.size()), static_cast<int>(names->size() - missing.size())));
}

// Replaces ids that a sync repair has changed, in the drafts, the record and the shared lists, so
// that a later save addresses the right rows. Draft and record must be mapped together, or a
// cancel would bring an old id back.
void CharacterForm::_handleIdentityRepair(const IdReplacementsByType& replacements) {
    auto map = [&replacements](const char* type, const QString& id) {
        // An id without a replacement maps to itself. With only b1 to b2 listed under "book", the
        // book id b1 becomes b2 while a chapter id c1 stays c1.
        return replacements.value(QString::fromLatin1(type)).value(id, id);
    };
    _bookId = map("book", _bookId);
    _groupId = map("characterGroup", _groupId);
    _outlineChapterId = map("chapter", _outlineChapterId);
    if (_character) {
        _character->id = map("character", *_character->id);
        _character->bookId = map("book", _character->bookId);
        _character->groupId = map("characterGroup", _character->groupId);
        _character->outlineChapterId = map("chapter", _character->outlineChapterId);
    }
    // The entries are changed in place, so the opener's view of the shared list gets the new ids
    // as well.
    for (ChapterEntity& outline : *_outlines) {
        outline.id = map("chapter", *outline.id);
        outline.bookId = map("book", *outline.bookId);
        outline.volumeId = map("volume", outline.volumeId);
    }
    for (BookCharacterGroupEntity& group : *_groups) {
        group.id = map("characterGroup", *group.id);
        group.bookId = map("book", group.bookId);
    }
    // Elements of a set cannot be changed in place, so a new set is filled. Without this,
    // availableOutlines() would compare new outline ids with old ones and offer outlines that are
    // taken.
    QSet<QString> unavailable;
    for (const QString& id : std::as_const(_unavailableOutlineIds)) {
        unavailable.insert(map("chapter", id));
    }
    _unavailableOutlineIds = unavailable;
    // The rows' callbacks hold copies of outlines with the old ids; rebuilding replaces them along
    // with the view.
    rebuild();
}
