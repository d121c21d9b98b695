/*
 * Lets the user draw on, mosaic, label, crop and rotate one picture in an overlay, then hands back
 * the path of the exported file. The shared editor state holds the picture, tool, colour, layers
 * and history. The canvas turns pointer events into calls on it, the top bar and toolbar are built
 * from it, and its change callback leads back to rebuild(). Export and text entry are coroutines
 * that may outlast their widget, so they check a QPointer after waiting. Both dialogs return
 * through a shared result session, where the first outcome given is the one kept.
 */
#include "pages/circle/pictures/circle_image_markup_editor_dialog.h"

#include "extension/text_ext.h"
#include "pages/circle/pictures/image_markup_painter.h"
#include "platform/clock/completion_signal.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int imeTopBarHeight = 56;

QString imeButtonStyle(bool selected, bool primary) {
    // Primary is tested first, so a primary button looks the same whether or not it is selected.
    if (primary) {
        return QStringLiteral("QPushButton{background:white;color:black;border:none;border-radius:15px;"
                              "padding:0 16px;font-weight:600;}"
                              "QPushButton:disabled{background:rgba(255,255,255,72);color:rgba(0,0,0,140);}");
    }
    // The three-value arg() fills all the places in one pass: selected gives white, black and a
    // bold rule, unselected gives transparent, white and nothing.
    return QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:15px;padding:0 12px;%3}"
                          "QPushButton:hover{background:rgba(255,255,255,46);}"
                          "QPushButton:disabled{color:rgba(255,255,255,80);background:transparent;}")
        .arg(selected ? QStringLiteral("white") : QStringLiteral("transparent"),
             selected ? QStringLiteral("black") : QStringLiteral("white"),
             selected ? QStringLiteral("font-weight:700;") : QString());
}

QPushButton* imeButton(const QString& label, bool enabled, bool selected, bool primary, std::function<void()> onTap,
                       QWidget* parent, int height = 30) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(QStringLiteral("imageMarkupButton"));
    b->setAccessibleName(label);
    b->setEnabled(enabled);
    b->setFixedHeight(height);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(imeButtonStyle(selected, primary));
    // The button is its own connection context, so the handler goes away with it. An empty onTap
    // leaves a button that does nothing when clicked.
    QObject::connect(b, &QPushButton::clicked, b, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
    return b;
}

QLabel* imeLabel(const QString& text, int px, QWidget* parent, bool bold = false) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
    return l;
}

// A dark translucent pill holding a row of widgets.
class ImePill : public QWidget {
public:
    explicit ImePill(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 170));
        // A corner radius of half the height gives fully round ends: a pill 40 high gets a radius
        // of 20.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

// One palette dot; the chosen one carries a white ring.
class ImeColorDot : public QWidget {
public:
    ImeColorDot(QRgb color, bool chosen, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), _color(color), _chosen(chosen), _onTap(std::move(onTap)) {
        setFixedSize(28, 28);
        setObjectName(QStringLiteral("imageMarkupColor"));
        // A dot has no text, so its colour in "#rrggbb" form serves as its accessible name.
        setAccessibleName(QColor::fromRgba(color).name());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_chosen) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            // The 2 px pen is centred on a circle 26 wide starting at 1, so the ring covers 0 to
            // 28 and just fits the widget. Its inner edge is at 2, which leaves a gap before the
            // dot that starts at about 6.
            p.drawEllipse(QRectF(1, 1, 26, 26));
        }
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.setBrush(QColor::fromRgba(_color));
        p.drawEllipse(QRectF(6, 6, 16, 16));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // A release outside the dot cancels the tap, as with an ordinary button.
        if (rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    QRgb _color;
    bool _chosen;
    std::function<void()> _onTap;
};

QString imeToolName(ImageMarkupEditTool tool) {
    switch (tool) {
    case ImageMarkupEditTool::draw:
        return QStringLiteral("涂鸦");
    case ImageMarkupEditTool::mosaic:
        return QStringLiteral("马赛克");
    case ImageMarkupEditTool::text:
        return QStringLiteral("文字");
    case ImageMarkupEditTool::crop:
        return QStringLiteral("裁剪");
    }
    // Reached only for a value outside the enumerators above; it gives a null string.
    return {};
}

// The label input panel.
class ImeTextInputPanel : public QWidget {
public:
    // The panel does not close itself. It reports through finish, with nullopt for cancel and the
    // trimmed text for confirm, and the caller closes the overlay.
    ImeTextInputPanel(std::function<void(std::optional<QString>)> finish, QWidget* parent = nullptr)
        : QWidget(parent), _finish(std::move(finish)) {
        setObjectName(QStringLiteral("imageMarkupTextInput"));
        setFixedWidth(416);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto* header = new QLabel(QStringLiteral("添加文字"), this);
        header->setFixedHeight(60);
        header->setContentsMargins(20, 0, 20, 0);
        QFont hf = header->font();
        hf.setPixelSize(16);
        hf.setWeight(QFont::DemiBold);
        header->setFont(hf);
        header->setStyleSheet(QStringLiteral("color:%1;").arg(ThemeUtil::titleColor().name()));
        col->addWidget(header);
        col->addWidget(separator());
        auto* fieldBox = new QWidget(this);
        auto* fieldRow = new QHBoxLayout(fieldBox);
        fieldRow->setContentsMargins(20, 16, 20, 16);
        CenteredSingleLineTextField::Options o;
        o.hintText = QStringLiteral("输入文字或 emoji");
        o.height = 40;
        o.fontSize = 14;
        o.background = ThemeUtil::pageBgColor();
        o.textColor = ThemeUtil::titleColor();
        o.hintColor = ThemeUtil::placeholderColor();
        _field = new CenteredSingleLineTextField(o, fieldBox);
        _field->edit()->setObjectName(QStringLiteral("imageMarkupTextField"));
        fieldRow->addWidget(_field);
        col->addWidget(fieldBox);
        col->addWidget(separator());
        auto* buttons = new QWidget(this);
        buttons->setFixedHeight(72);
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(12);
        row->addStretch(1);
        auto* cancel = new DesktopDialogActionButton(
            QStringLiteral("取消"), [this] { _finish(std::nullopt); }, DesktopDialogActionStyle::secondary, buttons);
        cancel->setObjectName(QStringLiteral("imageMarkupTextCancel"));
        cancel->setFixedSize(76, 30);
        auto* ok = new DesktopDialogActionButton(
            QStringLiteral("确定"), [this] { _submit(); }, DesktopDialogActionStyle::primary, buttons);
        ok->setObjectName(QStringLiteral("imageMarkupTextConfirm"));
        ok->setFixedSize(76, 30);
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addWidget(buttons);
        QLineEdit* edit = _field->edit();
        // At most 40 characters as the writer sees them: an emoji is one, pasted text is cut.
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
            if (TextExt::graphemeLength(text) <= ImageMarkupTextInputDialog::maxCharacters)
                return;
            const QString cut =
                TextExt::leftWhole(text, ImageMarkupTextInputDialog::maxCharacters, TextExt::LengthUnit::grapheme);
            // Without the blocker setText would emit textChanged again and run this handler inside
            // itself.
            const QSignalBlocker block(edit);
            edit->setText(cut);
        });
        QObject::connect(edit, &QLineEdit::returnPressed, this, [this] { _submit(); });
        QPointer<QLineEdit> focus(edit);
        // The panel is still being constructed here and has not been placed in a window by its
        // creator, so the focus request waits for the event loop. The QPointer covers a field
        // destroyed before then.
        QMetaObject::invokeMethod(
            this,
            [focus] {
                if (focus)
                    focus->setFocus();
            },
            Qt::QueuedConnection);
    }
    // The confirm button and the Enter key both end here. Spaces at the ends are dropped, so "  hi
    // " is passed on as "hi", while a field of nothing but spaces shows the toast and keeps the
    // panel open with no result given.
    void _submit() {
        const QString text = _field->edit()->text().trimmed();
        if (text.isEmpty()) {
            ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("请输入文字")));
            return;
        }
        _finish(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QWidget* separator() {
        auto* line = new QWidget(this);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background:%1;").arg(ThemeUtil::placeholderColor().name()));
        return line;
    }
    std::function<void(std::optional<QString>)> _finish;
    CenteredSingleLineTextField* _field = nullptr;
};

// Carries one dialog's result from its callbacks to the waiting coroutine. It is held by
// shared_ptr in all of them, so it does not matter whether the widget or the coroutine goes first.
struct ImeResultSession {
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    std::optional<QString> result;
    void finish(std::optional<QString> value) {
        // The first call wins. Confirming "abc" finishes with "abc" and then closes the overlay;
        // if that close also triggers onDismiss, its nullopt is dropped here and "abc" stays.
        if (done->isDone())
            return;
        // The result must be stored before complete(), because the waiter reads it as soon as the
        // signal is done.
        result = std::move(value);
        done->complete();
    }
};
} // namespace

// ---- editing area ----

CircleImageMarkupCanvasView::CircleImageMarkupCanvasView(CircleImageMarkupEditorContentState* state, QWidget* parent)
    : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("imageMarkupCanvas"));
    // Without tracking, move events come only while a button is held, which is all the drag
    // handling needs.
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Where the picture sits inside the canvas, in canvas coordinates. Painting and pointer handling
// both go through this, so a point pressed and the pixel shown there agree; it is worked out anew
// at each call and follows resizes and changes of image size.
QRectF CircleImageMarkupCanvasView::imageRect() const {
    return CircleImageMarkupEditorContentState::_imageRectForViewport(QSizeF(size()), _state->_imageSize());
}

void CircleImageMarkupCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (_state->_loading || _state->_sourceImage.isNull()) {
        // A plain spinner: an arc turned by the clock.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        const QRectF ring(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
        // Qt counts arc angles in sixteenths of a degree, with positive running anticlockwise.
        // This starts at the top (90) and runs 270 degrees clockwise, leaving a quarter of the
        // ring open.
        p.drawArc(ring, 90 * 16, -270 * 16);
        return;
    }
    const QRectF r = imageRect();
    // Moves the origin to the picture's corner, so the cache paints from (0, 0) over r.size() and
    // need not know about the black margins.
    p.translate(r.topLeft());
    _cache.paint(p, r.size(), *_state);
}

void CircleImageMarkupCanvasView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // A press alone decides nothing. The state hears of it only once the pointer has moved far
    // enough to be a drag, or on release as a tap.
    _pressed = true;
    _dragging = false;
    _pressAt = e->position();
}

void CircleImageMarkupCanvasView::mouseMoveEvent(QMouseEvent* e) {
    if (!_pressed)
        return;
    if (!_dragging) {
        // Small jitter still counts as a tap. A move of (1, 1) has length 2 and is ignored; (2, 1)
        // has length 3 and starts a drag.
        if ((e->position() - _pressAt).manhattanLength() < 3)
            return;
        _dragging = true;
        // The pan starts from the press point, not the current one, so the first few pixels of a
        // stroke are not lost. The same move event then goes on to _onPanUpdate.
        _state->_onPanStart(_pressAt, imageRect());
    }
    _state->_onPanUpdate(e->position(), imageRect());
}

void CircleImageMarkupCanvasView::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing another button while the left one is held does not end the gesture.
    if (!_pressed || e->button() != Qt::LeftButton)
        return;
    _pressed = false;
    if (_dragging) {
        _dragging = false;
        _state->_onPanEnd();
        return;
    }
    // The state handles the tap first. It returns a point only when a label should be added there,
    // and asking for the text is left to the owner through onAddText.
    if (const std::optional<QPointF> q = _state->_onTapUp(e->position(), imageRect()); q && onAddText)
        onAddText(*q);
}

// ---- the editor ----

CircleImageMarkupEditorContent::CircleImageMarkupEditorContent(std::optional<QString> file, QString storageKey,
                                                               std::function<void(QString)> onComplete,
                                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _state(new CircleImageMarkupEditorContentState(std::move(file), std::move(storageKey), this)),
      _onComplete(std::move(onComplete)), _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("imageMarkupEditor"));
    const QSize window = OverlayManager::instance().windowSize();
    // Takes most of the window up to a cap: a 1000 by 700 window gives 920 by 630, and from about
    // 1066 by 800 upwards the size stays 980 by 720.
    setFixedSize(std::min(980, int(0.92 * window.width())), std::min(720, int(0.9 * window.height())));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _topBar = new QWidget(this);
    _topBar->setFixedHeight(imeTopBarHeight);
    // Installs an empty layout on the bar. rebuildTopBar() casts it back to this type, as
    // rebuildToolbar() does with the QVBoxLayout below, so the kinds must match.
    new QHBoxLayout(_topBar);
    col->addWidget(_topBar);
    _canvas = new CircleImageMarkupCanvasView(_state, this);
    col->addWidget(_canvas, 1);
    _toolbar = new QWidget(this);
    new QVBoxLayout(_toolbar);
    col->addWidget(_toolbar);
    // The callbacks hold a QPointer instead of this, so a call arriving after the editor has gone
    // does nothing.
    QPointer<CircleImageMarkupEditorContent> self(this);
    _canvas->onAddText = [self](QPointF q) {
        if (self)
            ErrorZone::spawn(self->_showTextDialog(q));
    };
    _state->onChanged = [self] {
        if (self)
            self->rebuild();
    };
    _state->onLoadFailed = [self] {
        if (self)
            self->_close();
    };
    // The bars are built once in their loading form before the load starts. The callbacks are set
    // earlier still, because the load may report a change or a failure straight away.
    rebuild();
    ErrorZone::spawn(_state->_loadImage());
}

// Runs before the base destructor deletes the child widgets, so the canvas, which keeps a plain
// pointer to the state, still exists when dispose() is called.
CircleImageMarkupEditorContent::~CircleImageMarkupEditorContent() { _state->dispose(); }

void CircleImageMarkupEditorContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void CircleImageMarkupEditorContent::rebuild() {
    // Pointer moves repaint only the picture; the chrome follows what it shows.
    const CircleImageMarkupEditorContentState* s = _state;
    // A key of all that the bars and overlays depend on; they are rebuilt only when it differs
    // from the last one. History counts only as empty or not, since that is what enables undo, so
    // a second stroke changes nothing here. No crop ratio is written as -1, and a 980 by 560
    // canvas as 9800560. Anything new that the chrome shows must be added to the key, or it will
    // go stale.
    const QString chrome = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                               .arg(int(s->_tool))
                               .arg(s->_color)
                               .arg(s->_busy)
                               .arg(s->_exporting)
                               .arg(s->_loading)
                               .arg(s->_history.isEmpty())
                               .arg(s->_textLayers.isEmpty())
                               .arg(s->_cropRatio ? *s->_cropRatio : -1)
                               .arg(_canvas->size().width() * 10000 + _canvas->size().height());
    if (chrome != _chrome) {
        _chrome = chrome;
        rebuildTopBar();
        rebuildToolbar();
        rebuildOverlays();
    }
    _canvas->update();
}

// The tip and the crop bar are placed by hand, not by a layout. The canvas size is part of the
// key, so a resize that alters it puts them in their new places.
void CircleImageMarkupEditorContent::resizeEvent(QResizeEvent*) { rebuild(); }

void CircleImageMarkupEditorContent::rebuildTopBar() {
    QLayout* row = _topBar->layout();
    while (QLayoutItem* item = row->takeAt(0)) {
        // deleteLater is needed because a rebuild can run inside the click handler of a button
        // being removed: pressing 完成 enters _complete(), which calls rebuild() before its first
        // wait.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    auto* h = static_cast<QHBoxLayout*>(row);
    h->setContentsMargins(18, 0, 16, 0);
    h->setSpacing(10);
    h->addWidget(imeLabel(QStringLiteral("编辑图片"), 16, _topBar, true));
    h->addStretch(1);
    if (_state->_exporting)
        h->addWidget(imeLabel(QStringLiteral("…"), 16, _topBar));
    QPointer<CircleImageMarkupEditorContent> self(this);
    // Cancel is disabled under the same conditions in which _close() refuses to act.
    h->addWidget(imeButton(
        QStringLiteral("取消"), !_state->_exporting && !_state->_busy, false, false,
        [self] {
            if (self)
                self->_close();
        },
        _topBar));
    h->addWidget(imeButton(
        _state->_exporting ? QStringLiteral("处理中") : QStringLiteral("完成"),
        !_state->_exporting && !_state->_loading && !_state->_busy, false, true,
        [self] {
            if (self)
                ErrorZone::spawn(self->_complete());
        },
        _topBar));
}

void CircleImageMarkupEditorContent::rebuildToolbar() {
    auto* col = static_cast<QVBoxLayout*>(_toolbar->layout());
    while (QLayoutItem* item = col->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        if (item->layout())
            delete item->layout();
        delete item;
    }
    col->setContentsMargins(18, 8, 18, 12);
    col->setSpacing(8);
    CircleImageMarkupEditorContentState* s = _state;
    const ImageMarkupEditTool tool = s->_tool;
    // Drawing gets the colour and slider rows, text only the colours, mosaic only the slider, and
    // crop neither, since its choices sit in the bar over the canvas.
    if (tool == ImageMarkupEditTool::draw || tool == ImageMarkupEditTool::text) {
        auto* colors = new QWidget(_toolbar);
        auto* row = new QHBoxLayout(colors);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addStretch(1);
        for (QRgb c : CircleImageMarkupEditorContentState::palette())
            row->addWidget(new ImeColorDot(c, c == s->_color, [s, c] { s->setColor(c); }, colors));
        row->addStretch(1);
        col->addWidget(colors);
    }
    if (tool == ImageMarkupEditTool::draw || tool == ImageMarkupEditTool::mosaic) {
        const bool brush = tool == ImageMarkupEditTool::draw;
        auto* sliderRow = new QWidget(_toolbar);
        auto* row = new QHBoxLayout(sliderRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(imeLabel(brush ? QStringLiteral("画笔") : QStringLiteral("马赛克"), 13, sliderRow));
        auto* slider = new QSlider(Qt::Horizontal, sliderRow);
        slider->setObjectName(QStringLiteral("imageMarkupSlider"));
        // Tenths keep the slider practically continuous.
        slider->setRange(brush ? 30 : 140, brush ? 220 : 560);
        // The width is held in picture-side units and shown in tenths: 8.5 becomes 85, rounded
        // because the product may fall just under a whole number. The value is set before the
        // connection below, so setting it does not write back to the state.
        slider->setValue(int(std::lround((brush ? s->_brushWidth : s->_mosaicWidth) * 10)));
        // Writes the width straight into the state without a rebuild. Replacing the toolbar here
        // would take the slider away from under the pointer in mid-drag.
        QObject::connect(slider, &QSlider::valueChanged, slider, [s, brush](int v) {
            if (brush)
                s->_brushWidth = v / 10.0;
            else
                s->_mosaicWidth = v / 10.0;
        });
        row->addWidget(slider, 1);
        col->addWidget(sliderRow);
    }
    auto* buttons = new QWidget(_toolbar);
    auto* grid = new QHBoxLayout(buttons);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    for (ImageMarkupEditTool t : {ImageMarkupEditTool::draw, ImageMarkupEditTool::mosaic, ImageMarkupEditTool::text,
                                  ImageMarkupEditTool::crop}) {
        grid->addWidget(imeButton(imeToolName(t), true, t == tool, false, [s, t] { s->_selectTool(t); }, buttons, 36),
                        1);
    }
    // Rotate and undo run as coroutines, so both are disabled while the state is busy.
    grid->addWidget(imeButton(QStringLiteral("旋转"), !s->_busy, false, false,
                              [s] { ErrorZone::spawn(s->_rotateRight()); }, buttons, 36),
                    1);
    grid->addWidget(imeButton(QStringLiteral("撤销"), !s->_history.isEmpty() && !s->_busy, false, false,
                              [s] { ErrorZone::spawn(s->_undo()); }, buttons, 36),
                    1);
    col->addWidget(buttons);
}

// Both overlays are thrown away and made again for the current tool. The pointers are cleared at
// once because deleteLater destroys the widgets only afterwards.
void CircleImageMarkupEditorContent::rebuildOverlays() {
    if (_tip) {
        _tip->deleteLater();
        _tip = nullptr;
    }
    if (_cropBar) {
        _cropBar->deleteLater();
        _cropBar = nullptr;
    }
    CircleImageMarkupEditorContentState* s = _state;
    if (s->_loading)
        return;
    if (s->_tool == ImageMarkupEditTool::text && s->_textLayers.isEmpty()) {
        auto* pill = new ImePill(_canvas);
        pill->setObjectName(QStringLiteral("imageMarkupTextTip"));
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(14, 6, 14, 6);
        row->addWidget(imeLabel(QStringLiteral("点击图片添加文字"), 13, pill));
        // No layout of the canvas sizes the pill, so it must take its own size before its width
        // can be used for centring.
        pill->adjustSize();
        pill->move((_canvas->width() - pill->width()) / 2, 22);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        pill->show();
        _tip = pill;
    }
    if (s->_tool == ImageMarkupEditTool::crop) {
        auto* pill = new ImePill(_canvas);
        pill->setObjectName(QStringLiteral("imageMarkupCropBar"));
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        for (const ImageMarkupCropPreset& preset : CircleImageMarkupEditorContentState::cropPresets()) {
            const std::optional<double> ratio = preset.ratio;
            row->addWidget(imeButton(preset.label, true, s->isCropPresetSelected(ratio), false,
                                     [s, ratio] { s->_setCropRatio(ratio); }, pill));
        }
        QPushButton* apply = imeButton(QStringLiteral("应用"), !s->_busy, false, true,
                                       [s] { ErrorZone::spawn(s->_applyCrop()); }, pill);
        apply->setAccessibleName(QStringLiteral("应用裁剪"));
        row->addWidget(apply);
        pill->adjustSize();
        // Keeps at least 18 px free on each side: on a canvas 500 wide, a bar that wants 500 gets
        // 464 and starts at 18. The max covers a canvas narrower than 36, where the width would
        // turn negative.
        const int w = std::min(pill->width(), std::max(0, _canvas->width() - 36));
        pill->resize(w, pill->height());
        pill->move((_canvas->width() - w) / 2, _canvas->height() - pill->height() - 14);
        pill->show();
        _cropBar = pill;
    }
}

void CircleImageMarkupEditorContent::_close() {
    // Refuses to close during an export or another running operation; the load failure callback
    // comes through here too.
    if (_state->_exporting || _state->_busy)
        return;
    // The result is reported before the overlay is closed, so the session already has its outcome
    // when the dismissal follows.
    if (_onClose)
        _onClose();
    OverlayManager::instance().close(QString::fromLatin1(CircleImageMarkupEditorDialog::tag));
}

QCoro::Task<void> CircleImageMarkupEditorContent::_complete() {
    CircleImageMarkupEditorContentState* s = _state;
    // Stops a second export from starting while one is running, and an export with no picture
    // loaded.
    if (s->_exporting || s->_busy || s->_sourceImage.isNull())
        co_return;
    QPointer<CircleImageMarkupEditorContent> self(this);
    // Set before the first wait and shown at once by rebuild(), so both top bar buttons are
    // disabled while the image is produced.
    s->_exporting = true;
    rebuild();
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("生成图片中");
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await std::move(showing);
    QString path;
    try {
        if (!self)
            co_return;
        QCoro::Task<QByteArray> exporting = s->_exportBytes();
        const QByteArray png = co_await std::move(exporting);
        QCoro::Task<std::optional<QByteArray>> compressing =
            ImageCompressUtil::tryCompressJpgInQueue(png, std::nullopt, std::nullopt, 84);
        const std::optional<QByteArray> jpg = co_await std::move(compressing);
        // If compression gives nothing or an empty array, the exported bytes are saved as they
        // are, so a failed compression alone does not fail the export.
        const QByteArray bytes = jpg && !jpg->isEmpty() ? *jpg : png;
        const QString name = QStringLiteral("image_markup_") + IDUtil::getId() + QStringLiteral(".jpg");
        QCoro::Task<QString> saving =
            FileUtil::saveFileToSandBox(bytes, name, QStringLiteral("image_markup"), DirectoryType::temporary);
        const QString relative = co_await std::move(saving);
        // Saving returns a path relative to the sandbox, so it is resolved with the same directory
        // type it was saved under.
        QCoro::Task<QString> resolving = FileUtil::getAbsolutePathFromSandBox(relative, DirectoryType::temporary);
        path = co_await std::move(resolving);
    } catch (...) {
        // Any exception while exporting, compressing or saving turns into an empty path, which the
        // check below treats as failure.
        path.clear();
    }
    ErrorZone::spawn(HUDUtil::dismiss());
    if (path.isEmpty()) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("图片生成失败")));
        if (self) {
            // After a failure the editor stays open with its edits; clearing the flag and
            // rebuilding enables the buttons for another try.
            s->_exporting = false;
            self->rebuild();
        }
        co_return;
    }
    if (!self)
        co_return;
    // The path must reach the session before the close below, or the dismissal's nullopt could be
    // taken as the result. No member is used after the close, since it may destroy the editor.
    if (_onComplete)
        _onComplete(path);
    OverlayManager::instance().close(QString::fromLatin1(CircleImageMarkupEditorDialog::tag));
}

QCoro::Task<void> CircleImageMarkupEditorContent::_showTextDialog(QPointF q) {
    QPointer<CircleImageMarkupEditorContent> self(this);
    QCoro::Task<std::optional<QString>> asking = ImageMarkupTextInputDialog::show();
    const std::optional<QString> text = co_await std::move(asking);
    // Cancel and a mask click both give nullopt and add no label. The editor may also have gone
    // while the user was typing, hence the check on self.
    if (!self || !text)
        co_return;
    self->_state->addTextLayer(q, *text);
}

QCoro::Task<std::optional<QString>> ImageMarkupTextInputDialog::show() {
    auto session = std::make_shared<ImeResultSession>();
    const QString dialogTag = QString::fromLatin1(tag);
    OverlayOptions options;
    options.tag = dialogTag;
    // The mask opacity as an alpha value: 0.18 * 255 is 45.9, rounded to 46.
    options.maskColor = QColor(0, 0, 0, int(std::lround(0.18 * 255)));
    options.maskClickCloses = true;
    // A mask click closes the overlay without going through the panel's buttons, so the dismissal
    // has to end the wait, with no text.
    options.onDismiss = [session] { session->finish(std::nullopt); };
    OverlayEntry* entry = OverlayManager::instance().show(
        [session, dialogTag] {
            return new ImeTextInputPanel([session, dialogTag](std::optional<QString> text) {
                // Finish comes before close, so the typed text is kept and the nullopt from
                // onDismiss is ignored.
                session->finish(std::move(text));
                OverlayManager::instance().close(dialogTag);
            });
        },
        options);
    // With no entry there is no panel or dismissal to complete the signal, and the wait below
    // would not end.
    if (!entry)
        co_return std::nullopt;
    co_await CompletionSignal::wait(session->done);
    const std::optional<QString> result = session->result;
    co_return result;
}

QCoro::Task<std::optional<QString>> CircleImageMarkupEditorDialog::show(std::optional<QString> file,
                                                                        QString storageKey) {
    auto session = std::make_shared<ImeResultSession>();
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, int(std::lround(0.54 * 255)));
    // Neither a mask click nor a back action closes the editor, so a stray one does not throw the
    // edits away.
    options.maskClickCloses = false;
    options.backCloses = false;
    // Closed by other means: no result.
    options.onDismiss = [session] { session->finish(std::nullopt); };
    OverlayEntry* entry = OverlayManager::instance().show(
        [session, file, storageKey] {
            // Completion and closing share one session: an exported path finishes it with a value,
            // while cancel or a failed load finishes it with nullopt.
            return new CircleImageMarkupEditorContent(
                file, storageKey, [session](QString path) { session->finish(path); },
                [session] { session->finish(std::nullopt); });
        },
        options);
    if (!entry)
        co_return std::nullopt;
    // Suspends until one of the callbacks above finishes the session. This coroutine holds its own
    // reference, so the result can still be read after the overlay and the editor are gone.
    co_await CompletionSignal::wait(session->done);
    const std::optional<QString> result = session->result;
    co_return result;
}
