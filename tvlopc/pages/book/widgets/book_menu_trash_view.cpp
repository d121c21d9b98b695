/*
 * Builds a trash panel: a header with the done and clear buttons over a list whose rows come from
 * the look's makeRow function. The constructor assembles the widgets, shows the current state
 * through showRows() and then starts the load. showRows() turns the model into row widgets and
 * hands them to _body, so the row index is what links a widget to its record.
 */
#include "pages/book/widgets/book_menu_trash_view.h"

#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

BookMenuTrashView::BookMenuTrashView(std::shared_ptr<TrashModel> model, std::function<void()> onDone,
                                     EditorConfigLogic* config, Look look, QWidget* parent)
    : TrashListView(std::move(model), parent), _makeRow(look.makeRow), _onDone(std::move(onDone)), _config(config) {
    setObjectName(look.objectName);
    // The locator may find nothing either, so _config and config() can be null.
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<BookMenuTrashView> self(this);
    _clear = BookMenuModeKit::clearButton(_config, look.clearName, [self] {
        if (self) self->_confirmClean();
    });
    _clear->setObjectName(look.clearObjectName);
    MouseHover* done = BookMenuModeKit::doneButton([self] {
        if (self && self->_onDone) self->_onDone();
    });
    column->addWidget(BookMenuModeKit::header(_config, QString(), QList<QWidget*>{done}, QList<QWidget*>{_clear}));
    // Without a caption only _body.list is filled in here; with one, trashBody() also supplies the
    // stack that goes into the column.
    if (look.emptyCaption.isEmpty()) {
        _body.list = DialogFrame::transparentScroll(new QWidget, this);
        _body.list->setObjectName(look.listName);
        _body.list->setFocusPolicy(Qt::NoFocus);  // its rows are the stops
        column->addWidget(_body.list, 1);
    } else {
        _body = BookMenuModeKit::trashBody(this, look.listName, look.emptyCaption);
        column->addWidget(_body.stack, 1);
    }
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { update(); });
    // Must follow the setup of _clear and _body, since showRows() uses both.
    showRows();
    ErrorZone::spawn(_load());
}

EditorConfigLogic* BookMenuTrashView::config() const {
    return _config;
}

QString BookMenuTrashView::emptyText() const {
    return _body.emptyText();
}

BookMenuTrashRow* BookMenuTrashView::trashRow(qsizetype row, QList<BookMenuTrashRow::Line> layout,
                                              const QString& namePrefix) {
    QPointer<BookMenuTrashView> self(this);
    // The menu callback keeps the index, not the id, so a row widget is valid only while the
    // model's order stands.
    auto* widget = new BookMenuTrashRow(_config, model().lines(row), std::move(layout), [self, row](QPoint pos) {
        if (self) self->showRowMenu(row, pos);
    });
    widget->setObjectName(namePrefix + model().id(row));
    return widget;
}

// Builds the row widgets anew on each call; while loading, the list passed on is empty.
void BookMenuTrashView::showRows() {
    const TrashModel& rows = model();
    // The clear button acts only while something is listed, where the kind says so.
    if (rows.texts.cleanOnlyWithRows) BookMenuModeKit::setClearEnabled(_clear, !isLoading() && rows.count() > 0);
    QList<QWidget*> widgets;
    if (!isLoading()) {
        for (qsizetype i = 0; i < rows.count(); ++i) widgets.append(_makeRow(*this, i));
    }
    _body.show(isLoading(), widgets);
}
