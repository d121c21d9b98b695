/*
 * Builds three child views for working with character relations: an editing form, a scrolling
 * list, and a frame of text actions around a graph. The form and the list take their inputs once,
 * in the constructor, and have no way to refresh. The graph panel takes new inputs through
 * setInputs, which passes them to the graph and then rebuilds the surrounding rows. User actions
 * leave through callbacks held in the inputs, and an empty callback turns a text action into a
 * disabled one. The list makes its rows in pages as scrolling nears the end, and the graph panel
 * swaps its layout when its height crosses a threshold.
 */
#include "pages/book/characters/widgets/book_character_relation_panels.h"

#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "utils/theme_util.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"
#include "widget/text_fields.h"
#include "widget/text_input_formatters.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The leading FF is the alpha byte, so the accent is opaque. The direction label puts it into rich
// text through name(), and the focus bar makes a faint tint of it.
const QColor kRelPanelAccent = QColor::fromRgba(0xFF0099FF);

QLabel* relPanelLabel(const QString& text, int px, QWidget* parent, std::function<QColor()> colour,
                      bool medium = false) {
    return DialogFrame::themedLabel(text, px, parent, std::move(colour), medium);
}

// Resizable content follows the viewport, so stretches inside it take up spare height and wrapped
// text gets the real width to wrap in.
QScrollArea* relPanelScroll(QWidget* content, QWidget* parent) {
    QScrollArea* scroll = DialogFrame::transparentScroll(content, parent);
    scroll->setWidgetResizable(true);
    return scroll;
}

} // namespace

// ---- RelationTextAction ------------------------------------------------------------------

RelationTextAction::RelationTextAction(const QString& text, std::function<void()> onTap, QWidget* parent,
                                       int px, std::function<QColor()> normalColor,
                                       std::function<QColor()> hoverColor)
    : MouseHover(parent), _text(text), _onTap(std::move(onTap)), _px(px), _normal(std::move(normalColor)),
      _hover(std::move(hoverColor)) {
    setObjectName(QStringLiteral("relationTextAction"));
    setAccessibleName(text);
    // Availability is settled here once. The callback cannot be replaced afterwards, so an owner
    // that wants to enable or disable an action has to create a new one, as rebuildChrome does.
    setEnabled(hasAction());
    setCursor(hasAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QFont f = font();
    f.setPixelSize(_px);
    setFont(f);
    // The widget is sized from the text with the same font the painter uses, plus 4 px across and
    // 6 px down. Text 48 px wide in a font 16 px high gives 52 by 22, so the centred text is not
    // clipped.
    const QFontMetrics metrics(f);
    setFixedContentSize(QSize(metrics.horizontalAdvance(text) + 4, metrics.height() + 6));
    // Font and colour are looked up at paint time rather than captured, so a hover or theme change
    // shows at the next repaint.
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setFont(font());
        p.setPen(currentColor());
        p.drawText(r, Qt::AlignCenter, _text);
    });
    if (hasAction()) {
        setCharacterTap(this, _onTap);
    }
}

// The order of the tests matters: a missing callback wins over hovering, so a disabled action does
// not light up under the pointer. The two colour functions may be empty, in which case the
// defaults here apply.
QColor RelationTextAction::currentColor() const {
    if (!hasAction()) {
        return ThemeUtil::placeholderColor();
    }
    if (isHovering()) {
        return _hover ? _hover() : ThemeUtil::titleColor();
    }
    return _normal ? _normal() : kRelPanelAccent;
}

// ---- BookCharacterRelationForm ----------------------------------------------------------

QString BookCharacterRelationForm::_selectedCharacterName(const QList<BookCharacterEntity>& characters,
                                                          const QString& id, const QString& fallback) {
    for (const BookCharacterEntity& c : characters) {
        if (CharacterGraphRecords::id(c) == id) {
            // A name that is blank after trimming gives the fallback and ends the search there, so
            // a later character with the same id is not tried.
            const QString name = c.name.trimmed();
            return name.isEmpty() ? fallback : name;
        }
    }
    return fallback;
}

// Lays out a fixed header, a scrolling body and a fixed footer. The picked characters and the
// saving flag are read while building, so showing a different choice or state takes a new form.
BookCharacterRelationForm::BookCharacterRelationForm(Inputs inputs, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("bookCharacterRelationForm"));
    // While saving, actions and buttons receive a null callback, the text fields are disabled and
    // the pickers get no tap handler. The form can then neither change nor be submitted a second
    // time.
    const bool saving = _in.isSaving;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header.
    auto* header = new QHBoxLayout;
    auto* title = relPanelLabel(_in.isEditing ? QStringLiteral("编辑关系") : QStringLiteral("新增关系"), 15, this,
                                &ThemeUtil::titleColor, true);
    title->setObjectName(QStringLiteral("relationFormTitle"));
    header->addWidget(title, 1);
    header->addWidget(new RelationTextAction(QStringLiteral("取消编辑"), saving ? nullptr : _in.onCancel, this, 12,
                                             &ThemeUtil::mutedTextColor, &ThemeUtil::titleColor));
    column->addLayout(header);

    // Body.
    auto* body = new QWidget;
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 4, 6, 4);
    fields->setSpacing(8);
    fields->addWidget(relPanelLabel(QStringLiteral("选择角色"), 12, body, &ThemeUtil::subtitleColor, true));
    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(8);
    // The letters "a" and "b" are the slot values: they end the picker's object name and are what
    // onPickCharacter receives, so both uses must stay in step.
    pickers->addWidget(_characterDropdown(QStringLiteral("a"), _in.characterAId, body), 1);
    pickers->addWidget(relPanelLabel(QStringLiteral("与"), 12, body, &ThemeUtil::mutedTextColor));
    pickers->addWidget(_characterDropdown(QStringLiteral("b"), _in.characterBId, body), 1);
    fields->addLayout(pickers);

    // Builds one of the two title fields. The reference captures are fine because the lambda runs
    // during the constructor and is not kept.
    auto makeField = [&](const QString& hint, const QString& text, const std::function<void(const QString&)>& changed) {
        CenteredSingleLineTextField::Options o;
        o.hintText = hint;
        o.fontSize = 13;
        o.textColor = ThemeUtil::titleColor();
        o.hintColor = ThemeUtil::placeholderColor();
        o.background = ThemeUtil::pageBgColor();
        o.enabled = !saving;
        auto* field = new CenteredSingleLineTextField(o, body);
        field->edit()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        TextInputFilters filters;
        // The filter is installed before the text is set, so the limit is in place from the first
        // content on.
        filters.maxLength = titleMaxLength;
        filters.install(field->edit());
        field->edit()->setText(text);
        field->edit()->setEnabled(!saving);
        // Connected after setText, so filling in the initial text does not report a change. The
        // callback is captured by value because this handler outlives makeField and its reference
        // parameter.
        QObject::connect(field->edit(), &QLineEdit::textChanged, field, [changed](const QString& t) {
            if (changed) {
                changed(t);
            }
        });
        return field;
    };
    // Both direction labels use these two names in swapped order. With 甲 and 乙 picked, the first
    // field is headed "甲 对 乙 的称谓" and the second "乙 对 甲 的称谓". A slot with no match reads "未选择"
    // here, while its picker shows a prompt to choose.
    const QString aName = _selectedCharacterName(_in.characters, _in.characterAId, QStringLiteral("未选择"));
    const QString bName = _selectedCharacterName(_in.characters, _in.characterBId, QStringLiteral("未选择"));
    fields->addWidget(_relationDirectionLabel(aName, bName, body));
    auto* aToB = makeField(QStringLiteral("例如：师父"), _in.aToBText, _in.onAToBChanged);
    _aToB = aToB->edit();
    _aToB->setObjectName(QStringLiteral("aToBField"));
    fields->addWidget(aToB);
    fields->addWidget(_relationDirectionLabel(bName, aName, body));
    auto* bToA = makeField(QStringLiteral("例如：徒弟"), _in.bToAText, _in.onBToAChanged);
    _bToA = bToA->edit();
    _bToA->setObjectName(QStringLiteral("bToAField"));
    fields->addWidget(bToA);

    fields->addWidget(relPanelLabel(QStringLiteral("关系说明"), 12, body, &ThemeUtil::subtitleColor, true));
    _description = new QPlainTextEdit(body);
    _description->setObjectName(QStringLiteral("descriptionField"));
    _description->setPlaceholderText(QStringLiteral("补充描述两人的关系"));
    _description->setPlainText(_in.descriptionText);
    _description->setEnabled(!saving);
    _description->setFrameShape(QFrame::NoFrame);
    // The colours are fetched inside the callback, so each run applies the current theme values.
    // The edit pointer is captured by value because the callback does not go through the form.
    ThemeUtil::follow(_description, [edit = _description] {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, ThemeUtil::pageBgColor());
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        edit->setPalette(pal);
    });
    {
        // Keeps the box between two and three text lines high, with 14 px extra. At a line spacing
        // of 16 px that is 46 to 62 px, and longer text scrolls inside the box.
        const QFontMetrics m(_description->font());
        _description->setMinimumHeight(m.lineSpacing() * 2 + 14);
        _description->setMaximumHeight(m.lineSpacing() * 3 + 14);
    }
    // Enforces the length limit here, since the plain text edit has no maximum length of its own.
    // The connection is made after the initial setPlainText, so loading the text does not call
    // back.
    QObject::connect(_description, &QPlainTextEdit::textChanged, _description,
                     [edit = _description, changed = _in.onDescriptionChanged] {
                         const QString text = edit->toPlainText();
                         const QString cut = TextInputFilters::cutToGraphemes(text, descriptionMaxLength);
                         // Text within the limit is left untouched, which keeps the cursor and
                         // undo history during normal typing.
                         if (cut != text) {
                             // Without the blocker, setPlainText would emit textChanged and enter
                             // this handler again. It is released at the end of the block, before
                             // the callback runs.
                             const QSignalBlocker block(edit);
                             edit->setPlainText(cut);
                             // Replacing the text sends the cursor to the start, so it is moved to
                             // the end to let typing go on there.
                             edit->moveCursor(QTextCursor::End);
                         }
                         if (changed) {
                             // The owner receives the cut text, which matches what the box now
                             // shows.
                             changed(cut);
                         }
                     });
    fields->addWidget(_description);
    fields->addStretch(1);
    column->addWidget(relPanelScroll(body, this), 1);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    // Deleting makes sense just for a relation that is already stored, so a new one gets no such
    // action. If onDelete is empty while editing, the action is still shown, but disabled.
    if (_in.isEditing) {
        footer->addWidget(new RelationTextAction(
            QStringLiteral("删除关系"), saving ? nullptr : _in.onDelete, this, 12,
            [] { return ThemeUtil::withAlpha(characterDangerColor().rgb(), 0.85); }, &characterDangerColor));
    }
    footer->addStretch(1);
    footer->addWidget(new CharacterDialogButton(QStringLiteral("取消"), saving ? nullptr : _in.onCancel, false,
                                                false, 76, this));
    footer->addWidget(new CharacterDialogButton(_in.isEditing ? QStringLiteral("保存修改") : QStringLiteral("保存关系"),
                                                saving ? nullptr : _in.onSave, true, false, 88, this));
    column->addLayout(footer);
}

// Draws a box that looks like a dropdown but opens no menu itself. A tap hands the slot to
// onPickCharacter, and the new choice comes back as a new form with another id.
QWidget* BookCharacterRelationForm::_characterDropdown(const QString& slot, const QString& id, QWidget* parent) {
    const QString name = _selectedCharacterName(_in.characters, id, QStringLiteral("请选择角色"));
    const bool chosen = !id.isEmpty();
    auto* picker = new MouseHover(parent);
    picker->setObjectName(QStringLiteral("relationPicker_") + slot);
    picker->setAccessibleName(name);
    picker->setFixedHeight(36);
    picker->setCursor(_in.isSaving ? Qt::ArrowCursor : Qt::PointingHandCursor);
    picker->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(hovering ? ThemeUtil::withAlpha(ThemeUtil::pageBgColor().rgb(), 0.6) : ThemeUtil::pageBgColor());
        p.drawRoundedRect(QRectF(r), 4, 4);
    });
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(10, 0, 8, 0);
    // The colour depends on whether an id is set: title colour for a set id, placeholder colour
    // for the prompt shown with an empty one.
    row->addWidget(characterOneLine(name, 13, chosen ? &ThemeUtil::titleColor : &ThemeUtil::placeholderColor, picker),
                   1);
    row->addWidget(relPanelLabel(QStringLiteral("⌄"), 12, picker, &ThemeUtil::mutedTextColor));
    if (!_in.isSaving && _in.onPickCharacter) {
        // The tap handler holds its own copy of the callback and the slot, so it does not reach
        // back into the form's inputs when it runs.
        const auto pick = _in.onPickCharacter;
        setCharacterTap(picker, [pick, slot] { pick(slot); });
    }
    return picker;
}

QWidget* BookCharacterRelationForm::_relationDirectionLabel(const QString& from, const QString& to,
                                                            QWidget* parent) {
    const QString accent = kRelPanelAccent.name();
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("relationDirection"));
    label->setTextFormat(Qt::RichText);
    // Names are escaped because the label renders rich text: a name such as "<b>" must appear as
    // typed. The three values go into one arg call, which replaces the markers in a single pass,
    // so a name containing "%3" is not taken for a marker.
    label->setText(QStringLiteral("<span style='color:%1;font-weight:600'>%2</span> 对 "
                                  "<span style='color:%1;font-weight:600'>%3</span> 的称谓")
                       .arg(accent, from.toHtmlEscaped(), to.toHtmlEscaped()));
    // The accessible name is plain text, so it uses the unescaped names without the markup.
    label->setAccessibleName(from + QStringLiteral(" 对 ") + to + QStringLiteral(" 的称谓"));
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    ThemeUtil::follow(label, [label] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
        label->setPalette(pal);
    });
    return label;
}

// ---- BookCharacterRelationListPanel -----------------------------------------------------

QString BookCharacterRelationListPanel::directionLine(const QString& from, const QString& to, const QString& title) {
    return from + QStringLiteral(" → ") + to + QStringLiteral("：") +
           (title.isEmpty() ? QStringLiteral("未填写") : title);
}

// The missing text stands in for an unknown id alone. A character that exists with an empty name
// yields an empty string.
QString BookCharacterRelationListPanel::nameOf(const QString& id, const QString& missing) const {
    const auto it = _names.constFind(id);
    return it == _names.cend() ? missing : it.value();
}

BookCharacterRelationListPanel::BookCharacterRelationListPanel(Inputs inputs, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("bookCharacterRelationListPanel"));
    // A hash keeps the two name lookups per row cheap however many characters there are. If an id
    // occurs twice, the later character's name wins.
    _names.reserve(_in.characters.size());
    for (const BookCharacterEntity& c : _in.characters) {
        _names.insert(CharacterGraphRecords::id(c), c.name);
    }
    // A relation joins two characters, so with fewer than two the create action is left out and
    // the empty list asks for characters first.
    const bool enough = _in.characters.size() >= 2;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = relPanelLabel(QStringLiteral("角色关系（%1）").arg(_in.relations.size()), 15, this,
                                &ThemeUtil::titleColor, true);
    title->setObjectName(QStringLiteral("relationListTitle"));
    header->addWidget(title, 1);
    if (enough) {
        header->addWidget(new RelationTextAction(QStringLiteral("＋ 新增关系"), _in.onCreate, this, 12));
        // The item just added is the last in the header. Its accessible name is set again to leave
        // out the decorative plus sign.
        header->itemAt(header->count() - 1)->widget()->setAccessibleName(QStringLiteral("新增关系"));
    }
    column->addLayout(header);

    if (!_in.focusCharacterId.isEmpty()) {
        auto* bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("relationFocusBar"));
        bar->setAttribute(Qt::WA_StyledBackground);
        // The id selector keeps the background off the bar's children. HexArgb is needed because
        // the default colour name drops the alpha, which would paint the bar in solid accent
        // instead of a faint tint.
        bar->setStyleSheet(QStringLiteral("#relationFocusBar{background:%1;border-radius:6px;}")
                               .arg(ThemeUtil::withAlpha(kRelPanelAccent.rgb(), 0.08).name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(10, 6, 10, 6);
        // An unknown focus id gives an empty name here rather than the deleted-character text used
        // in the rows, leaving just the suffix.
        auto* name = characterOneLine(nameOf(_in.focusCharacterId, QString()) + QStringLiteral("的关系"), 12,
                                      &ThemeUtil::titleColor, bar, true);
        name->setObjectName(QStringLiteral("relationFocusName"));
        row->addWidget(name, 1);
        row->addWidget(new RelationTextAction(QStringLiteral("显示全部"), _in.onShowAll, bar, 12));
        column->addWidget(bar);
    }

    // The message is chosen in order: too few characters comes first, because adding a relation is
    // impossible then, followed by no relations at all, and last none for the focused character.
    // The early return leaves _rows and _list null, which appendRows checks for.
    if (_in.relations.isEmpty()) {
        const QString text = !enough ? QStringLiteral("请先创建至少两个角色")
                             : _in.focusCharacterId.isEmpty() ? QStringLiteral("暂无角色关系")
                                                              : QStringLiteral("该角色尚未建立关系，点击右上角新增关系");
        auto* message = relPanelLabel(text, 12, this, &ThemeUtil::mutedTextColor);
        message->setObjectName(QStringLiteral("relationListMessage"));
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        column->addWidget(message, 1);
        return;
    }
    _list = new QWidget;
    _rows = new QVBoxLayout(_list);
    _rows->setContentsMargins(0, 0, 6, 0);
    _rows->setSpacing(0);
    // This stretch stays the last item in the layout and pushes a short list to the top.
    // appendRows relies on it being there.
    _rows->addStretch(1);
    QScrollArea* scroll = relPanelScroll(_list, this);
    column->addWidget(scroll, 1);
    // A book may hold thousands of relations: rows are made a page at a time, as the list
    // scrolls towards its end.
    appendRows();
    QScrollBar* bar = scroll->verticalScrollBar();
    // Starts the next page 200 px before the end, so new rows are usually in place before the user
    // reaches it. With a maximum of 5000, that is from 4800 on.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (value >= bar->maximum() - 200) {
            appendRows();
        }
    });
    // Scrolling alone cannot load more while the first page fits in the viewport, as the value
    // does not change then. A range change therefore adds another page if the bar has nothing to
    // scroll or still sits near the end, and this repeats as the range grows until the rows fill
    // the view or run out.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (maximum == 0 || bar->value() >= maximum - 200) {
            appendRows();
        }
    });
}

// Makes the next page of rows and may be called at any time: it does nothing for an empty list or
// once the relations are used up. _built is both the number of rows made and the index of the next
// relation.
void BookCharacterRelationListPanel::appendRows() {
    if (!_rows || _built >= _in.relations.size()) {
        return;
    }
    // The last page is cut to what is left. For 130 relations, three calls bring _built to 60, 120
    // and 130.
    const int end = std::min<int>(int(_in.relations.size()), _built + rowsPerPage);
    for (; _built < end; ++_built) {
        // The index is that of the trailing stretch, so the new row lands just before it and the
        // relations keep their order. In a layout with nothing but the stretch, that is index 0.
        _rows->insertWidget(_rows->count() - 1, _relationItem(_in.relations[_built], _list));
    }
}

// Builds one row: the two names, one line per direction, an optional description and a chevron. A
// tap edits the relation, and a secondary tap offers edit and delete.
QWidget* BookCharacterRelationListPanel::_relationItem(const RelationRef& relation, QWidget* parent) {
    // A relation can outlast one of its characters; an id without a name in the hash is shown with
    // this text, so the row stays readable and can still be opened or deleted.
    const QString deleted = QStringLiteral("已删除角色");
    const QString a = nameOf(relation->characterAId, deleted);
    const QString b = nameOf(relation->characterBId, deleted);
    auto* item = new MouseHover(parent);
    item->setObjectName(QStringLiteral("relationItem"));
    item->setAccessibleName(a + QStringLiteral(" ⇄ ") + b);
    item->setCursor(Qt::PointingHandCursor);
    item->setPainter([](QPainter& p, const QRect& r, bool hovering) { paintCharacterListRow(p, r, hovering); });
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(8, 10, 8, 10);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // Each name on one line, cut with an ellipsis so that the arrow and the other name stay.
    auto nameLabel = [item](const QString& name) {
        auto* label = relPanelLabel(name, 13, item, &ThemeUtil::titleColor, true);
        label->setObjectName(QStringLiteral("relationItemName"));
        // The width is measured with the label's own font, set just before, so the cut at 150 px
        // fits what is drawn. The tooltip keeps the full name.
        label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, 150));
        label->setToolTip(name);
        return label;
    };
    titleRow->addWidget(nameLabel(a));
    titleRow->addWidget(relPanelLabel(QStringLiteral("⇄"), 13, item, &ThemeUtil::mutedTextColor));
    titleRow->addWidget(nameLabel(b));
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    // Lines that may wrap get a height cap, and text beyond it is clipped without an ellipsis. Two
    // lines at a spacing of 16 px give 34 px.
    auto addLine = [&](const QString& text, int maxLines) {
        auto* line = relPanelLabel(text, 12, item, &ThemeUtil::mutedTextColor);
        line->setObjectName(QStringLiteral("relationItemLine"));
        line->setWordWrap(maxLines > 1);
        if (maxLines > 1) {
            line->setMaximumHeight(line->fontMetrics().lineSpacing() * maxLines + 2);
        }
        texts->addWidget(line);
    };
    // The relation has a separate title for each direction, so the names swap along with the
    // label. An empty title still gets its line, marked as not filled in.
    addLine(directionLine(a, b, relation->aToBLabel), 2);
    addLine(directionLine(b, a, relation->bToALabel), 2);
    if (!relation->description.isEmpty()) {
        auto* description = characterOneLine(relation->description, 12, &ThemeUtil::mutedTextColor, item);
        description->setObjectName(QStringLiteral("relationItemDescription"));
        texts->addWidget(description);
    }
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(QStringLiteral("›"), item);
    QFont f = chevron->font();
    f.setPixelSize(16);
    chevron->setFont(f);
    QObject::connect(item, &MouseHover::hoveringChanged, chevron, [chevron](bool hovering) {
        QPalette pal = chevron->palette();
        pal.setColor(QPalette::WindowText, hovering ? kRelPanelAccent : ThemeUtil::mutedTextColor());
        chevron->setPalette(pal);
    });
    row->addWidget(chevron);

    // Local copies go into the handlers below, along with the relation itself, so a tap does not
    // need to look the row up by index.
    const auto onEdit = _in.onEdit;
    const auto onDelete = _in.onDelete;
    setCharacterTap(item, [onEdit, relation] {
        if (onEdit) {
            onEdit(relation);
        }
    });
    // Each menu entry carries its own callback and relation, and checks the callback before
    // calling it, because the menu lists both entries even when one is not set.
    item->setOnSecondaryTap([item, onEdit, onDelete, relation](QWidget*, QPoint) {
        CustomPopoverMenu menu;
        menu.width = 85;
        menu.anchorContext = item;
        menu.items = {{QStringLiteral("编辑关系"), std::nullopt, QString(),
                       [onEdit, relation] {
                           if (onEdit) {
                               onEdit(relation);
                           }
                       },
                       std::nullopt},
                      {QStringLiteral("删除关系"), characterDangerColor(), QString(),
                       [onDelete, relation] {
                           if (onDelete) {
                               onDelete(relation);
                           }
                       },
                       std::nullopt}};
        menu.placeAtGlobalPoint(QCursor::pos());
        menu.show();
    });
    return item;
}

// ---- BookCharacterRelationGraphPanel ----------------------------------------------------

BookCharacterRelationGraphPanel::BookCharacterRelationGraphPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bookCharacterRelationGraphPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _toolbar = new QWidget(this);
    new QVBoxLayout(_toolbar);
    _toolbar->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_toolbar);
    _titleRow = new QWidget(this);
    new QHBoxLayout(_titleRow);
    _titleRow->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_titleRow);

    _area = new QWidget(this);
    _area->setObjectName(QStringLiteral("relationGraphArea"));
    _area->setAttribute(Qt::WA_StyledBackground);
    ThemeUtil::follow(_area, [area = _area] {
        area->setStyleSheet(QStringLiteral("#relationGraphArea{background:%1;border-radius:10px;}")
                                .arg(ThemeUtil::pageBgColor().name()));
    });
    auto* areaLayout = new QGridLayout(_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    // The graph is created once and updated through setParameters, so rebuilding the rows around
    // it does not replace it.
    _graph = new BookCharacterRelationGraph(_area);
    areaLayout->addWidget(_graph, 0, 0);
    auto* empty = relPanelLabel(QStringLiteral("尚未建立角色关系\n可通过上方入口查找角色，再新增关系"), 12, nullptr,
                                &ThemeUtil::mutedTextColor);
    empty->setObjectName(QStringLiteral("relationGraphEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    _emptyText = relPanelScroll(empty, _area);
    // The empty text shares the graph's grid cell, so it lies over the graph instead of taking
    // space beside it. It is hidden until setInputs finds no characters to show.
    areaLayout->addWidget(_emptyText, 0, 0);
    _emptyText->hide();
    column->addWidget(_area, 1);

    _footer = new QWidget(this);
    new QHBoxLayout(_footer);
    _footer->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_footer);
    _hint = new QWidget(this);
    new QVBoxLayout(_hint);
    _hint->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_hint);
}

// The panel's own height decides, with a strict comparison: 279 is compact, 280 is not.
bool BookCharacterRelationGraphPanel::isCompact() const {
    // The text scaler is 1 here: 280 × scaled(12) / 12.
    return height() < compactHeight;
}

void BookCharacterRelationGraphPanel::resizeEvent(QResizeEvent*) {
    // Rebuilding replaces the widgets around the graph, so it is done just when the height crosses
    // the threshold. Going from 300 to 290 changes nothing, while 290 to 270 switches to the
    // compact form.
    if (isCompact() != _builtCompact) {
        rebuildChrome();
    }
}

// Records the action so that actions() and action() can find it. The parent may be null when a
// layout adopts the action later, as with the toolbar tools.
RelationTextAction* BookCharacterRelationGraphPanel::_action(const QString& text, std::function<void()> onTap,
                                                             QWidget* parent) {
    auto* action = new RelationTextAction(text, std::move(onTap), parent, 12);
    _actions.append(action);
    return action;
}

// The inputs are stored first because the projection reference below, and later rebuildChrome,
// read from _in. The rows are rebuilt on each call, even at the same height, since counts,
// callbacks and enabled states may have changed.
void BookCharacterRelationGraphPanel::setInputs(Inputs inputs) {
    _in = std::move(inputs);
    const CharacterRelationGraphProjection& projection = _in.projection;
    BookCharacterRelationGraph::Parameters p;
    p.characters = projection.characters();
    p.relations = projection.relations();
    p.focusCharacterId = projection.focusCharacterId();
    // Without a layout key, the focus and batch identify the view: focus "c7" in batch 2 gives
    // "c7:2", and no focus in the first batch gives ":0". Different focuses or batches thus get
    // different keys.
    p.viewKey = _in.layoutKey.isEmpty()
                    ? projection.focusCharacterId() + QLatin1Char(':') + QString::number(projection.batchIndex())
                    : _in.layoutKey;
    p.surfaceColor = ThemeUtil::pageBgColor();
    p.titleColor = ThemeUtil::titleColor();
    p.mutedColor = ThemeUtil::mutedTextColor();
    p.interactive = _in.enabled && !projection.characters().isEmpty();
    p.controller = _in.controller;
    p.onCharacterTap = _in.onCharacterTap;
    p.onRelationTap = _in.onRelationTap;
    _graph->setParameters(std::move(p));
    _emptyText->setVisible(projection.characters().isEmpty());
    rebuildChrome();
}

void BookCharacterRelationGraphPanel::rebuildChrome() {
    const bool compact = isCompact();
    // Remembered so that resizeEvent can tell whether the current rows still suit the height.
    _builtCompact = compact;
    const CharacterRelationGraphProjection& projection = _in.projection;
    const bool enabled = _in.enabled;
    const bool focused = !projection.focusCharacterId().isEmpty();
    const bool hasCharacters = !projection.characters().isEmpty();
    // Returns an empty function when the condition fails, and RelationTextAction then disables
    // itself. This is how the conditions below reach the actions.
    auto when = [](bool condition, const std::function<void()>& f) {
        return condition ? f : std::function<void()>();
    };
    // The handlers keep this guarded pointer rather than a raw one, because the controller may be
    // destroyed between building the action and the tap. They test it before use.
    const QPointer<BookCharacterRelationGraphController> controller = _in.controller;
    const QString focusId = projection.focusCharacterId();

    // The list is emptied before the first new action is made, so that it ends up holding the
    // current ones in the order they are built.
    _actions.clear();
    clearCharacterLayout(_toolbar->layout());
    QList<QWidget*> tools;
    tools << _action(QStringLiteral("搜索角色"), when(enabled, _in.onSearch), nullptr);
    // The title row, which normally carries this action, is hidden in compact form, so the toolbar
    // offers it instead.
    if (compact) {
        tools << _action(QStringLiteral("返回全图"), when(enabled && focused, _in.onShowAll), nullptr);
    }
    const int isolated = int(projection.isolatedCharacters().size());
    tools << _action(QStringLiteral("未建立关系（%1）").arg(isolated), when(enabled && isolated > 0, _in.onShowIsolated),
                     nullptr);
    tools << _action(QStringLiteral("适合窗口"), when(enabled && hasCharacters, [controller] {
                         if (controller) {
                             controller->fitToView();
                         }
                     }),
                     nullptr);
    tools << _action(QStringLiteral("定位角色"), when(enabled && focused, [controller, focusId] {
                         if (controller) {
                             controller->focusCharacter(focusId);
                         }
                     }),
                     nullptr);
    if (_in.canToggleExpand) {
        tools << _action(_in.expanded ? QStringLiteral("恢复关系列表") : QStringLiteral("扩大图区域"),
                         when(enabled, _in.onToggleExpand), nullptr);
    }
    // Low height allows a single toolbar line, so the tools go into a row that scrolls sideways
    // without visible bars. With more height they go into a wrapping row instead.
    if (compact) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(14);
        for (QWidget* t : tools) {
            h->addWidget(t);
        }
        h->addStretch(1);
        auto* scroll = new QScrollArea(_toolbar);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        // The row is filled before it is handed over, as QScrollArea expects the layout to be in
        // place by then. setWidget also turns on the row's background filling, so switching it off
        // has to come afterwards.
        scroll->setWidget(row);
        row->setAutoFillBackground(false);
        scroll->setWidgetResizable(true);
        // Fixes the scroll area to the height of one line of tools; otherwise it could take height
        // away from the graph.
        scroll->setFixedHeight(row->sizeHint().height());
        _toolbar->layout()->addWidget(scroll);
    } else {
        auto* row = new CharacterWrapRow(14, _toolbar);
        for (QWidget* t : tools) {
            row->addWidget(t);
            t->show();
        }
        _toolbar->layout()->addWidget(row);
    }

    clearCharacterLayout(_titleRow->layout());
    _titleRow->setVisible(!compact);
    if (!compact) {
        auto* title = characterOneLine(focused ? _in.focusName + QStringLiteral("的直接关系") : QStringLiteral("全部角色关系"),
                                       14, &ThemeUtil::titleColor, _titleRow, true);
        title->setObjectName(QStringLiteral("relationGraphTitle"));
        // The cast gives access to the overload with a stretch factor. It holds because the
        // constructor gave the title row a horizontal layout, and the footer cast below depends on
        // the same.
        static_cast<QHBoxLayout*>(_titleRow->layout())->addWidget(title, 1);
        _titleRow->layout()->addWidget(_action(QStringLiteral("返回全图"), when(enabled && focused, _in.onShowAll), _titleRow));
    }

    clearCharacterLayout(_footer->layout());
    auto* footer = static_cast<QHBoxLayout*>(_footer->layout());
    footer->setSpacing(12);
    auto* counts = relPanelLabel(footerText(), 12, _footer, &ThemeUtil::mutedTextColor);
    counts->setObjectName(QStringLiteral("relationGraphCounts"));
    footer->addWidget(counts);
    footer->addStretch(1);
    // The batch index counts from zero but is shown from one. At index 0 of 3 the position reads
    // "1/3", the previous action is disabled and the next one asks for batch 1. At index 2 it
    // reads "3/3" and next is disabled.
    const int index = projection.batchIndex();
    const auto batch = _in.onBatchChanged;
    footer->addWidget(_action(QStringLiteral("上一批"), when(enabled && index > 0, [batch, index] { batch(index - 1); }),
                              _footer));
    auto* position = relPanelLabel(QStringLiteral("%1/%2").arg(index + 1).arg(projection.batchCount()), 12, _footer,
                                   &ThemeUtil::mutedTextColor);
    position->setObjectName(QStringLiteral("relationGraphPosition"));
    footer->addWidget(position);
    footer->addWidget(_action(QStringLiteral("下一批"),
                              when(enabled && index < projection.batchCount() - 1, [batch, index] { batch(index + 1); }),
                              _footer));

    clearCharacterLayout(_hint->layout());
    _hint->setVisible(!compact);
    if (!compact) {
        auto* hint = relPanelLabel(hintText(), 12, _hint, &ThemeUtil::mutedTextColor);
        hint->setObjectName(QStringLiteral("relationGraphHint"));
        hint->setWordWrap(true);
        // Caps the hint at two lines so that a narrow panel does not lose graph height to it.
        hint->setMaximumHeight(hint->fontMetrics().lineSpacing() * 2 + 2);
        _hint->layout()->addWidget(hint);
    }
    // The graph is dimmed through the painter; the chrome follows the enabled state.
}

// Sets what the graph shows against the totals: 40 of 120 characters and 55 of 300 relations read
// "角色 40/120 · 关系 55/300".
QString BookCharacterRelationGraphPanel::footerText() const {
    const CharacterRelationGraphProjection& p = _in.projection;
    return QStringLiteral("角色 %1/%2 · 关系 %3/%4")
        .arg(p.characters().size())
        .arg(p.totalCharacterCount())
        .arg(p.relations().size())
        .arg(p.totalRelationCount());
}

QString BookCharacterRelationGraphPanel::hintText() const {
    const CharacterRelationGraphProjection& p = _in.projection;
    // Tested first, because a focused character without relations needs advice on adding one,
    // whatever the counts say.
    if (!p.focusCharacterId().isEmpty() && p.allRelations().isEmpty()) {
        return QStringLiteral("该角色尚未建立关系，可在关系列表中新增");
    }
    // One count below its total is enough: 40 of 120 characters brings up the batch notice even if
    // the relations shown are complete.
    if (p.characters().size() < p.totalCharacterCount() || p.relations().size() < p.totalRelationCount()) {
        return QStringLiteral("图中分批展示，关系列表保留全部关系。点击角色聚焦查看。");
    }
    return QStringLiteral("拖动、缩放查看；点击角色聚焦，点击连线或关系列表编辑。");
}

// Skips actions that have since been destroyed. The pointers returned are good until the next
// rebuild, so callers should ask again after setInputs or a resize across the compact height.
QList<RelationTextAction*> BookCharacterRelationGraphPanel::actions() const {
    QList<RelationTextAction*> out;
    for (const QPointer<RelationTextAction>& a : _actions) {
        if (a) {
            out << a.data();
        }
    }
    return out;
}

// Matches the full label, including a count such as "未建立关系（3）", and returns the first hit. The
// result is null when the action is not part of the current layout, for example the expand action
// while canToggleExpand is false.
RelationTextAction* BookCharacterRelationGraphPanel::action(const QString& text) const {
    for (RelationTextAction* a : actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}
