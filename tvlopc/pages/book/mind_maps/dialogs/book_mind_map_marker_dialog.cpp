/*
 * Shows the markers a mind map node can take and a nested form for adding a custom one. The list
 * content draws its rows from _config and _current; rebuild() throws the rows away and makes them
 * anew, so a new config needs nothing more than setConfig(). Tapping a row or its delete button
 * closes the dialog and hands the marker to the page's callback, which is copied out first because
 * the content may go with the dialog. The nested form awaits its creation callback, gives the
 * returned config to the list if that still exists, and then closes itself.
 */
#include "pages/book/mind_maps/dialogs/book_mind_map_marker_dialog.h"

#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/mind_map/mind_map_node_marker.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

void paintMarkerDot(QPainter& p, QPoint centre, QColor color) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(centre.x() - 5, centre.y() - 5, 10, 10));
}

// The colour is fixed when the label is made, unlike the ThemeUtil colours that the painters ask
// for at each paint.
QLabel* markerDialogLabel(const QString& text, int pixelSize, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

} // namespace

// The content comes as a factory, so the widget is made only when the overlay manager runs the
// builder. The lambda holds copies of its arguments, as it may not refer to the caller's.
void MindMapMarkerDialogKit::show(const QString& tag, const QString& title, int width, int height,
                                  std::function<QWidget*()> content) {
    OverlayOptions options;
    options.maskColor = QColor(0, 0, 0, 0x40);
    options.tag = tag;
    OverlayManager::instance().show(
        [tag, title, width, height, content] {
            CharacterDialogFrame::Options o;
            o.tag = tag;
            o.title = title;
            o.content = content();
            o.width = width;
            o.height = height;
            o.maxHeight = height;
            // No side inset here, because scrollingList() brings its own 30 px margins inside the
            // scroll area; the scroll bar can thus sit at the frame's edge.
            o.contentInset = QMargins(0, 0, 0, 12);
            return new CharacterDialogFrame(o);
        },
        std::move(options));
}

// Returns the layout of the scrolled body, not the one set on the owner, so callers add their rows
// straight to it. The owner must not have a layout yet.
QVBoxLayout* MindMapMarkerDialogKit::scrollingList(QWidget* owner) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the viewport's width, so the rows stretch across the dialog.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(body);
    // Flush with the frame's title, so that the title and the note start in one line.
    list->setContentsMargins(30, 12, 30, 12);
    list->setSpacing(4);
    // QScrollArea wants the body's layout in place before this call.
    scroll->setWidget(body);
    outer->addWidget(scroll);
    return list;
}

// Empties the layout so that it can be filled again. Spacers and stretches have no widget and are
// simply deleted with their item.
void MindMapMarkerDialogKit::clear(QVBoxLayout* list) {
    while (QLayoutItem* item = list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone from lookups at once; deleted once the tap that rebuilt the list returns.
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() gives the item to the caller, and deleting it does not delete the widget it
        // pointed to.
        delete item;
    }
}

void BookMindMapMarkerDialog::show() const {
    // Local copies keep this out of the [=] lambda, so the dialog object need not outlive the
    // call.
    const auto config = _config;
    const auto current = _current;
    const auto onSelect = _onSelect;
    const auto onCreate = _onCreate;
    const auto onDelete = _onDelete;
    // Leaves 72 px of the window free within fixed bounds: a window 600 high gives 528, one of 800
    // is capped at 620, and one of 400 still gets 360.
    const int height = qBound(360, CharacterDialogFrame::windowSize().height() - 72, 620);
    MindMapMarkerDialogKit::show(tag, QStringLiteral("节点标记"), 420, height, [=]() -> QWidget* {
        return new _MarkerDialogContent(config, current, onSelect, onCreate, onDelete);
    });
}

_MarkerDialogContent::_MarkerDialogContent(MindMapNodeMarkerConfig config, std::optional<QString> currentMarkerId,
                                           BookMindMapMarkerDialog::SelectCallback onSelect,
                                           BookMindMapMarkerDialog::CreateCallback onCreate,
                                           BookMindMapMarkerDialog::DeleteCallback onDelete, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _current(std::move(currentMarkerId)),
      _onSelect(std::move(onSelect)), _onCreate(std::move(onCreate)), _onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("mindMapMarkerDialog"));
    // rebuild() fills this layout, so it has to exist first.
    _list = MindMapMarkerDialogKit::scrollingList(this);
    rebuild();
}

// _current is kept, so the check mark stays with the same marker id in the new list.
void _MarkerDialogContent::setConfig(MindMapNodeMarkerConfig config) {
    _config = std::move(config);
    rebuild();
}

// Makes one row of the list; no definition stands for the "no marker" row. A custom row must come
// with a definition, since the delete button reads it unchecked.
QWidget* _MarkerDialogContent::row(const std::optional<MindMapNodeMarkerDefinition>& definition, bool custom) {
    const QString id = definition ? definition->id : QString();
    // An empty _current compares unequal to any id, so exactly the "no marker" row is checked
    // then. An id that is in none of the lists leaves every row unchecked.
    const bool selected = definition ? _current == definition->id : !_current;
    const QString name = definition ? definition->name : QStringLiteral("无标记");
    QColor dot = definition ? definition->color : ThemeUtil::placeholderColor();
    if (!definition)
        dot.setAlphaF(0.45f);
    auto* r = new MouseHover;
    r->setObjectName(QStringLiteral("markerRow:") + (definition ? id : QStringLiteral("none")));
    r->setFixedHeight(42);
    r->setAccessibleName(custom ? name + QStringLiteral("，自定义标记") : name);
    r->setProperty("selected", selected);
    // The painter holds the row's state by value; a changed selection or name shows only after
    // rebuild() has made a new row.
    r->setPainter([selected, name, dot](QPainter& p, const QRect& rect, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        if (selected || hovering) {
            QColor fill = selected ? ThemeUtil::titleColor() : ThemeUtil::pageBgColor();
            // Selection wins over hovering: a faint 8 % wash of the title colour instead of the
            // solid hover fill.
            if (selected)
                fill.setAlphaF(0.08f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect), 8, 8);
        }
        // In a row starting at 0 the 10 px dot spans 12 to 22, which leaves 12 px before the name
        // at 34.
        paintMarkerDot(p, QPoint(rect.left() + 17, rect.center().y()), dot);
        QFont f;
        f.setPixelSize(14);
        f.setWeight(selected ? QFont::Medium : QFont::Normal);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        // The 90 px on the right keep the name clear of the delete button and check mark, which
        // take 12 + 40 + 24 = 76 px in a selected custom row.
        p.drawText(rect.adjusted(34, 0, -90, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
        if (selected) {
            // Painted, not a child label, so that it follows a theme change.
            p.drawText(rect.adjusted(0, 0, -14, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("✓"));
        }
    });
    auto* line = new QHBoxLayout(r);
    line->setContentsMargins(0, 0, 12, 0);
    // Pushes the delete button to the right end; the name and dot are painted and take no part in
    // this layout.
    line->addStretch(1);
    QPointer<_MarkerDialogContent> self(this);
    if (custom) {
        auto* remove = new MouseHover(r);
        remove->setObjectName(QStringLiteral("markerDelete:") + id);
        remove->setAccessibleName(QStringLiteral("删除"));
        remove->setFixedSize(40, 28);
        remove->setPainter([](QPainter& p, const QRect& rect, bool hovering) {
            QFont f;
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(hovering ? ThemeUtil::errorColor() : ThemeUtil::mutedTextColor());
            p.drawText(rect, Qt::AlignCenter, QStringLiteral("删除"));
        });
        // A copy for the tap handler, which runs long after this function has returned.
        const MindMapNodeMarkerDefinition def = *definition;
        remove->setOnTap([self, def](QWidget*, QPoint) {
            if (!self)
                return;
            // Closed first: the confirmation comes from the page, over the map.
            auto onDelete = self->_onDelete;
            // The callback and definition travel by value, since the content that held them may be
            // gone when this runs.
            OverlayManager::instance().close(BookMindMapMarkerDialog::tag, [onDelete, def] {
                if (onDelete)
                    onDelete(def);
            });
        });
        line->addWidget(remove);
    }
    if (selected)
        line->addSpacing(24); // room for the check mark the painter draws
    // Passes the definition on, or an empty optional for the "no marker" row. A tap on the row
    // already selected is reported as well.
    r->setOnTap([self, definition](QWidget*, QPoint) {
        if (!self)
            return;
        // Copied before the close, after which self must not be relied on.
        auto onSelect = self->_onSelect;
        OverlayManager::instance().close(BookMindMapMarkerDialog::tag);
        if (onSelect)
            onSelect(definition);
    });
    return r;
}

// Refills the list from the top: note, "no marker" row, built-in markers, then the book's own with
// their count, and last the add button. Clearing first keeps a second call from doubling the rows.
void _MarkerDialogContent::rebuild() {
    MindMapMarkerDialogKit::clear(_list);
    auto* note = markerDialogLabel(QStringLiteral("每个节点可设置一个标记，颜色和文字会同时显示。"), 13,
                                   ThemeUtil::mutedTextColor(), nullptr);
    note->setWordWrap(true);
    _list->addWidget(note);
    _list->addWidget(row(std::nullopt, false));
    for (const auto& builtin : MindMapNodeMarkerDefinition::builtins())
        _list->addWidget(row(builtin, false));

    auto* header = new QWidget;
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(4, 10, 4, 4);
    headerLine->addWidget(markerDialogLabel(QStringLiteral("本书自定义"), 13, ThemeUtil::mutedTextColor(), header));
    headerLine->addStretch(1);
    auto* count = markerDialogLabel(QStringLiteral("%1/%2").arg(_config.items.size()).arg(
                                        MindMapNodeMarkerConfig::maxCustomItems),
                                    13, ThemeUtil::mutedTextColor(), header);
    count->setObjectName(QStringLiteral("markerCustomCount"));
    headerLine->addWidget(count);
    _list->addWidget(header);
    // The header and count stay for an empty config, with this line in place of rows.
    if (_config.items.isEmpty()) {
        _list->addWidget(
            markerDialogLabel(QStringLiteral("还没有自定义标记"), 13, ThemeUtil::placeholderColor(), nullptr));
    }
    for (const auto& item : _config.items)
        _list->addWidget(row(item, true));

    // At or above the limit, so a config that already holds too many also blocks adding.
    const bool full = _config.items.size() >= MindMapNodeMarkerConfig::maxCustomItems;
    auto* add = new MouseHover;
    add->setObjectName(QStringLiteral("markerAddButton"));
    add->setFixedHeight(38);
    add->setEnabled(!full);
    add->setAccessibleName(full ? QStringLiteral("自定义标记已达上限") : QStringLiteral("新建自定义标记"));
    const QString text = full ? QStringLiteral("已达到 10 个上限") : QStringLiteral("新建自定义标记");
    // Carries the text without the "+ " that the painter puts before it.
    add->setProperty("buttonText", text);
    add->setPainter([full, text](QPainter& p, const QRect& rect, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(hovering && !full ? ThemeUtil::pageBgColor() : QColor(Qt::transparent));
        p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QFont f;
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(full ? ThemeUtil::placeholderColor() : ThemeUtil::titleColor());
        p.drawText(rect, Qt::AlignCenter, full ? text : QStringLiteral("+ ") + text);
    });
    QPointer<_MarkerDialogContent> self(this);
    // A full list gets no tap handler, on top of the button being disabled.
    if (!full) {
        add->setOnTap([self](QWidget*, QPoint) {
            if (self)
                self->_openCreate();
        });
    }
    _list->addSpacing(6);
    _list->addWidget(add);
    _list->addStretch(1);
}

void _MarkerDialogContent::_openCreate() {
    // Checked again against the present config, so the limit does not rest on the button's state
    // alone.
    if (_config.items.size() >= MindMapNodeMarkerConfig::maxCustomItems)
        return;
    QPointer<_MarkerDialogContent> self(this);
    // The form checks names and picks its preview colour against this snapshot of the config.
    const auto config = _config;
    const auto onCreate = _onCreate;
    OverlayOptions options;
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    options.tag = BookMindMapMarkerDialog::createTag;
    // A click beside the form leaves it open, with the name typed so far.
    options.maskClickCloses = false;
    OverlayManager::instance().show(
        [self, config, onCreate] {
            // The new config flows back through this callback into setConfig(), which redraws the
            // list under the form. If the list was closed meanwhile, the update is dropped.
            auto* form = new _CreateMarkerDialog(config, onCreate, [self](MindMapNodeMarkerConfig next) {
                if (self)
                    self->setConfig(std::move(next));
            });
            CharacterDialogFrame::Options o;
            o.tag = BookMindMapMarkerDialog::createTag;
            o.title = QStringLiteral("新建自定义标记");
            o.content = form;
            o.actions = {form->actionRow()};
            o.width = 350;
            o.height = 250;
            return new CharacterDialogFrame(o);
        },
        std::move(options));
}

_CreateMarkerDialog::_CreateMarkerDialog(MindMapNodeMarkerConfig config,
                                         BookMindMapMarkerDialog::CreateCallback onCreate,
                                         std::function<void(MindMapNodeMarkerConfig)> onCreated, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _onCreate(std::move(onCreate)), _onCreated(std::move(onCreated)) {
    setObjectName(QStringLiteral("mindMapCreateMarkerForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        markerDialogLabel(QStringLiteral("名称最多 10 个字，颜色会自动分配。"), 13, ThemeUtil::mutedTextColor(), this));
    CenteredSingleLineTextField::Options to;
    to.hintText = QStringLiteral("输入标记名称");
    to.height = 40;
    to.horizontalPadding = 12;
    to.cornerRadius = 6;
    to.background = ThemeUtil::pageBgColor();
    _name = new CenteredSingleLineTextField(to, this);
    // Limits typing only; whether a name is accepted is decided by validateNewName() in _submit().
    _name->edit()->setMaxLength(inputLimit);
    column->addWidget(_name);
    _errorLabel = markerDialogLabel(QString(), 12, ThemeUtil::errorColor(), this);
    _errorLabel->setObjectName(QStringLiteral("markerNameError"));
    column->addWidget(_errorLabel);
    column->addStretch(1);

    QPointer<_CreateMarkerDialog> self(this);
    // textEdited fires for the user's typing and not for setText(). The first change after a
    // failure removes the message.
    connect(_name->edit(), &QLineEdit::textEdited, this, [self] {
        if (self && self->_error) {
            self->_error.reset();
            self->refresh();
        }
    });
    // Return takes the same path as the button. The field stays enabled while saving, so _submit()
    // itself has to ignore a second call.
    connect(_name->edit(), &QLineEdit::returnPressed, this, [self] {
        if (self)
            ErrorZone::spawn(self->_submit());
    });

    _actionRow = new QWidget(this);
    auto* actions = new QHBoxLayout(_actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    auto* dot = new QWidget(_actionRow);
    dot->setFixedSize(12, 20);
    // A preview worked out once from the snapshot. The creation callback receives only the name,
    // so the stored colour is not passed from here.
    const QColor next = MindMapNodeMarker::nextCustomColor(_config);
    dot->setObjectName(QStringLiteral("markerNextColor"));
    dot->setProperty("color", next);
    actions->addWidget(dot);
    actions->addWidget(markerDialogLabel(QStringLiteral("本次分配颜色"), 12, ThemeUtil::mutedTextColor(), _actionRow));
    actions->addStretch(1);
    actions->addWidget(new CharacterDialogButton(QStringLiteral("取消"), [] {
        OverlayManager::instance().close(BookMindMapMarkerDialog::createTag);
    }));
    _createButton = new CharacterDialogButton(
        QStringLiteral("创建"),
        [self] {
            if (self)
                ErrorZone::spawn(self->_submit());
        },
        true);
    actions->addWidget(_createButton);
    // The colour dot draws itself through a painter on a plain label.
    auto* paintedDot = new MouseHover(dot);
    paintedDot->setFixedSize(12, 20);
    // The painter widget covers its holder fully, so it lets mouse events through.
    paintedDot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The centre of the 12 by 20 area is (5, 9) in whole pixels, so the dot spans 0 to 10 across
    // and 4 to 14 down.
    paintedDot->setPainter([next](QPainter& p, const QRect& rect, bool) { paintMarkerDot(p, rect.center(), next); });
    // Touches the error label and the create button, so both must exist; it also hides the still
    // empty label.
    refresh();
    _name->edit()->setFocus();
}

// Brings the widgets in line with _error and _saving; call it after changing either one.
void _CreateMarkerDialog::refresh() {
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _name->setProperty("hasError", _error.has_value());
    _createButton->setProperty("buttonText", _saving ? QStringLiteral("保存中") : QStringLiteral("创建"));
    _createButton->setEnabled(!_saving);
    // Setting a dynamic property does not repaint the field by itself.
    _name->update();
}

QCoro::Task<void> _CreateMarkerDialog::_submit() {
    if (_saving)
        co_return;
    const QString name = _name->edit()->text();
    // A returned message means the name was refused; it goes under the field and nothing is saved.
    if (const auto message = _config.validateNewName(name)) {
        _error = *message;
        refresh();
        co_return;
    }
    // Taken before the await, because the form can be closed while the creation runs.
    QPointer<_CreateMarkerDialog> self(this);
    _saving = true;
    refresh();
    std::optional<QString> failure;
    std::optional<MindMapNodeMarkerConfig> created;
    // std::invalid_argument derives from std::exception, so its handler has to come first. Its
    // text is shown to the user as it stands, while other standard exceptions give the general
    // message. An empty _onCreate throws std::bad_function_call and ends up in the second handler.
    try {
        QCoro::Task<MindMapNodeMarkerConfig> creating = _onCreate(name);
        created = co_await std::move(creating);
    } catch (const std::invalid_argument& e) {
        failure = QString::fromUtf8(e.what());
    } catch (const std::exception&) {
        failure = QStringLiteral("创建失败，请重试");
    }
    // Checked before the first member is used after the await.
    if (!self)
        co_return;
    _saving = false;
    if (created) {
        // The list gets its new config before the form closes; after the close no member is
        // touched.
        if (_onCreated)
            _onCreated(*created);
        OverlayManager::instance().close(BookMindMapMarkerDialog::createTag);
        co_return;
    }
    // Reached only with a failure set, so the message appears, the button works again and the
    // typed name is kept.
    _error = failure;
    refresh();
}
