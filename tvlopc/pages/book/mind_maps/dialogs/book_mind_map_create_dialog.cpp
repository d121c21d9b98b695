/*
 * Lays out the form for a new mind map, shows it in an overlay and runs the creation callback.
 * Taps on the option cards go through select(), which stores the chosen id and repaints the group;
 * the painters read that id back at each paint. The create button runs _save(), which checks the
 * name, locks the form through _creating and starts the _submit() coroutine. rebuildActions() must
 * follow each change of _creating, since the buttons are made for one state. The form can vanish
 * while the callback is awaited, so later code reaches it through a QPointer and closes the dialog
 * by its tag.
 */
#include "pages/book/mind_maps/dialogs/book_mind_map_create_dialog.h"

#include "extension/text_ext.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/dialog_frame.h"
#include "widget/text_fields.h"
#include "widget/text_input_formatters.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// These words become part of the cards' object names, so optionGrid(), card() and select() must
// all take them from here or the lookups find nothing.
const char* mindMapCreateGroupName(MindMapCreateForm::Group group) {
    switch (group) {
    case MindMapCreateForm::Group::templates: return "template";
    case MindMapCreateForm::Group::styles: return "style";
    case MindMapCreateForm::Group::layouts: return "layout";
    }
    return "";
}

// One option card: the label over its muted one-line description; the chosen card has the
// accent border on a light accent tint, another is highlighted under the pointer.
void paintMindMapOptionCard(QPainter& p, const QRect& r, bool hovering, bool selected, const MindMapPresetOption& o) {
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts a 1 px pen on pixel centres: an edge at 0.5 covers 0 to 1, so the
    // border is sharp and not cut off at the widget's edge.
    const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    QColor border = ThemeUtil::containerSeparatorColor();
    if (selected) {
        fill = QColor::fromRgba(MindMapCreateForm::accent);
        // The tint is twice as strong in dark mode, 16 % against 8 %.
        fill.setAlphaF(ThemeUtil::isDarkMode() ? 0.16f : 0.08f);
        border = QColor::fromRgba(MindMapCreateForm::accent);
    } else if (hovering) {
        fill = ThemeUtil::pageBgColor();
    }
    p.setPen(QPen(border, selected ? 1.5 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, 8, 8);
    // A card is 62 px high, so 42 px remain for the title line, the 4 px gap and the note line.
    const QRect text = r.adjusted(14, 10, -14, -10);
    QFont title;
    title.setPixelSize(14);
    title.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(title);
    p.setPen(ThemeUtil::titleColor());
    const int titleHeight = QFontMetrics(title).height();
    p.drawText(QRect(text.left(), text.top(), text.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, o.label);
    QFont note;
    note.setPixelSize(12);
    p.setFont(note);
    p.setPen(ThemeUtil::mutedTextColor());
    const QFontMetrics nm(note);
    // A description wider than the card ends in an ellipsis and stays on one line; the label above
    // it is not shortened.
    p.drawText(QRect(text.left(), text.top() + titleHeight + 4, text.width(), nm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(o.description, Qt::ElideRight, text.width()));
}

} // namespace

QPointer<MindMapCreateForm> BookMindMapCreateDialog::show() const {
    // The builder lambda holds copies, so it passes the form back through this shared holder. If
    // the builder has not run when show() returns, the caller gets a null QPointer.
    auto form = std::make_shared<QPointer<MindMapCreateForm>>();
    // Copied so that the builder does not capture this; the dialog object may be a temporary.
    const CreateCallback onCreate = _onCreate;
    OverlayOptions options;
    options.maskColor = QColor(0, 0, 0, 0x40);
    options.tag = tag;
    OverlayManager::instance().show(
        [form, onCreate] {
            auto* f = new MindMapCreateForm(tag, onCreate);
            *form = f;
            CharacterDialogFrame::Options o;
            o.tag = tag;
            o.title = QStringLiteral("新建脑图");
            o.content = f;
            // The form makes and refills the button row, but the frame places it, outside the
            // scrolling content.
            o.actions = {f->actionRow()};
            o.width = 680;
            o.height = 650;
            o.maxHeight = 680;
            return new CharacterDialogFrame(o);
        },
        std::move(options));
    return *form;
}

MindMapCreateForm::MindMapCreateForm(QString dialogTag, BookMindMapCreateDialog::CreateCallback onCreate,
                                     QWidget* parent)
    : QWidget(parent), _dialogTag(std::move(dialogTag)), _onCreate(std::move(onCreate)) {
    setObjectName(QStringLiteral("mindMapCreateForm"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);

    auto* nameTitle = new CharacterDialogSectionTitle(QStringLiteral("名称"), {}, nullptr, body);
    column->addWidget(nameTitle);
    CenteredSingleLineTextField::Options to;
    to.hintText = QStringLiteral("请输入脑图名称");
    to.height = 40;
    to.fontSize = 14;
    to.horizontalPadding = 12;
    to.cornerRadius = 6;
    to.background = ThemeUtil::pageBgColor();
    _name = new CenteredSingleLineTextField(to, body);
    _name->setObjectName(QStringLiteral("mindMapNameField"));
    // The buddy link ties the visible title to the input, which lets assistive tools name the
    // field.
    if (auto* label = nameTitle->findChild<QLabel*>(QStringLiteral("sectionTitle"))) label->setBuddy(_name->edit());
    _name->edit()->setText(QStringLiteral("新建脑图"));
    // Not focused on open, and Return in it does nothing.
    _name->edit()->setProperty("plainDialogField", true);
    TextInputFilters filter;
    filter.maxLength = nameMaxLength;
    // Counting code points makes an emoji outside the basic plane count as one, although QString
    // stores it in two units.
    filter.lengthUnit = TextExt::LengthUnit::codePoint;
    filter.install(_name->edit());
    column->addWidget(_name);

    column->addSpacing(6);
    column->addWidget(new CharacterDialogSectionTitle(QStringLiteral("模板"),
                                                      QStringLiteral("模板只负责生成初始节点，创建后可以自由增删。"),
                                                      nullptr, body));
    column->addWidget(optionGrid(Group::templates, MindMapPresets::templateOptions(), 2, body));
    column->addSpacing(6);
    column->addWidget(new CharacterDialogSectionTitle(QStringLiteral("样式"), {}, nullptr, body));
    column->addWidget(optionGrid(Group::styles, MindMapPresets::styleOptions(), 2, body));
    column->addSpacing(6);
    column->addWidget(new CharacterDialogSectionTitle(QStringLiteral("布局"), {}, nullptr, body));
    column->addWidget(optionGrid(Group::layouts, MindMapPresets::layoutOptions(), 3, body));
    column->addStretch(1);
    QScrollArea* scroll = DialogFrame::transparentScroll(body, this);
    scroll->setWidgetResizable(true);
    // The fields and option cards are the Tab stops, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    _actionRow = new QWidget;
    _actionRow->setObjectName(QStringLiteral("mindMapCreateActions"));
    _actions = new QHBoxLayout(_actionRow);
    _actions->setContentsMargins(0, 0, 0, 0);
    _actions->setSpacing(10);
    // Needs _actionRow and _actions, so it comes after both are made.
    rebuildActions();
    // The ids already hold their defaults, but the cards do not yet carry the "selected" property
    // or a current choice. Running the defaults through select() sets both; it searches the form's
    // children, so the cards must be in place by now. It assigns the member to itself here, which
    // leaves a QString unchanged.
    for (Group g : {Group::templates, Group::styles, Group::layouts}) select(g, selected(g));
}

QWidget* MindMapCreateForm::optionGrid(Group group, const QList<MindMapPresetOption>& options, int columns,
                                       QWidget* parent) {
    auto* grid = new QWidget(parent);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(10);
    QPointer<MindMapCreateForm> self(this);
    auto* choices = new ChoiceGroup(grid, ChoiceGroup::Kind::choices);
    for (int i = 0; i < options.size(); ++i) {
        // The painter outlives the list, which the constructor passes as a temporary, so it keeps
        // its own copy of the option.
        const MindMapPresetOption option = options[i];
        auto* card = new MouseHover(grid);
        card->setObjectName(QStringLiteral("mindMapOption:%1:%2")
                                .arg(QString::fromLatin1(mindMapCreateGroupName(group)), option.id));
        card->setFixedHeight(62);
        card->setCursor(Qt::PointingHandCursor);
        card->setAccessibleName(option.label);
        card->setPainter([self, group, option](QPainter& p, const QRect& r, bool hovering) {
            // Asked at paint time, so a new choice needs only an update() of the card and no new
            // painter.
            const bool chosen = self && self->selected(group) == option.id;
            paintMindMapOptionCard(p, r, hovering, chosen, option);
        });
        setCharacterTap(card, [self, group, id = option.id] {
            if (self) self->select(group, id);
        });
        // Fills row by row: with 2 columns, option 3 lands in row 1, column 1.
        layout->addWidget(card, i / columns, i % columns);
        choices->add(card);
    }
    // Equal stretch shares the width evenly, so a card in a part-filled last row does not spread
    // over the free cells.
    for (int c = 0; c < columns; ++c) layout->setColumnStretch(c, 1);
    return grid;
}

const QString& MindMapCreateForm::selected(Group group) const {
    switch (group) {
    case Group::templates: return _template;
    case Group::styles: return _style;
    case Group::layouts: return _layout;
    }
    // The switch covers each enumerator; this serves a value cast from outside the enum, because a
    // reference has to refer to something.
    return _template;
}

// Returns null when the group has no card with this id.
MouseHover* MindMapCreateForm::card(Group group, const QString& id) const {
    return findChild<MouseHover*>(
        QStringLiteral("mindMapOption:%1:%2").arg(QString::fromLatin1(mindMapCreateGroupName(group)), id));
}

// The id is stored unchecked: one that matches no card leaves the whole group without a highlight,
// and _save() would pass it on.
void MindMapCreateForm::select(Group group, const QString& id) {
    switch (group) {
    case Group::templates: _template = id; break;
    case Group::styles: _style = id; break;
    case Group::layouts: _layout = id; break;
    }
    // The closing colon ends the group name, so what follows is the id. For styles the prefix is
    // "mindMapOption:style:", 20 characters, and mid(20) gives the id even if that contains a
    // colon.
    const QString prefix = QStringLiteral("mindMapOption:%1:").arg(QString::fromLatin1(mindMapCreateGroupName(group)));
    for (MouseHover* c : findChildren<MouseHover*>()) {
        if (!c->objectName().startsWith(prefix)) continue;
        const bool chosen = c->objectName().mid(prefix.size()) == id;
        c->setProperty("selected", chosen);
        if (chosen)
            if (ChoiceGroup* choices = ChoiceGroup::of(c)) choices->setCurrent(c);
        // Cards that lost the choice need a repaint too, so this runs for the whole group.
        c->update();
    }
}

// Replaces both buttons to match _creating. While a creation runs they get empty callbacks, so a
// tap on either does nothing; the old ones are cleared first, or the row would grow with each
// call.
void MindMapCreateForm::rebuildActions() {
    clearCharacterLayout(_actions);
    QPointer<MindMapCreateForm> self(this);
    // Captured by value so that cancelling does not depend on the form.
    const QString tag = _dialogTag;
    auto* cancel = _creating ? new CharacterDialogButton(QStringLiteral("取消"), {})
                             : new CharacterDialogButton(QStringLiteral("取消"), [tag] {
                                   CharacterDialogFrame::dismiss(tag);
                               });
    cancel->setParent(_actionRow);
    _actions->addWidget(cancel);
    auto* create = _creating ? new CharacterDialogButton(QStringLiteral("创建中"), {}, true)
                             : new CharacterDialogButton(QStringLiteral("创建"), [self] {
                                   if (self) self->_save();
                               }, true);
    create->setObjectName(QStringLiteral("mindMapCreateButton"));
    create->setParent(_actionRow);
    _actions->addWidget(create);
}

void MindMapCreateForm::_save() {
    if (_creating) return;
    const QString name = _name->edit()->text().trimmed();
    // A name of spaces alone is empty after trimming; the form then stays open and editable.
    if (name.isEmpty()) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("请输入脑图名称")));
        return;
    }
    // Set before rebuildActions(), which reads it, and before _submit(), which starts running at
    // the call.
    _creating = true;
    rebuildActions();
    ErrorZone::spawn(_submit({name, _template, _style, _layout}));
}

// The selection is taken by value so that it lives in the coroutine frame across the await. Tag
// and callback are copied for the same reason: the members go away with the form.
QCoro::Task<void> MindMapCreateForm::_submit(MindMapCreateSelection selection) {
    QPointer<MindMapCreateForm> self(this);
    const QString tag = _dialogTag;
    // If the callback is itself a coroutine lambda, its captures live in this function object, so
    // the copy must last until the await ends.
    const BookMindMapCreateDialog::CreateCallback onCreate = _onCreate;
    bool created = false;
    try {
        if (onCreate) {
            QCoro::Task<void> creating = onCreate(selection);
            co_await std::move(creating);
        }
        // Also reached with an empty callback, which counts as success and closes the dialog.
        created = true;
    } catch (...) {
        // Only noted here, because C++ does not allow co_await inside a catch handler; the toast
        // is awaited below.
        created = false;
    }
    if (created) {
        CharacterDialogFrame::dismiss(tag);
        co_return;
    }
    // Unlocks the form for another try with the name and choices still in place. If it was closed
    // meanwhile, only the toast is shown.
    if (self) {
        self->_creating = false;
        self->rebuildActions();
    }
    QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("创建失败，请稍后重试"));
    co_await std::move(toast);
}
