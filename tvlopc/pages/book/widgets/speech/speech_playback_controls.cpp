/*
 * Shows what the session is doing and offers the actions that fit that state. The constructor
 * reads the session once and derives the texts, the enabled steps and the main button's action
 * from it; it connects to no session signal, so a new state needs a new instance. A click is
 * wrapped into a coroutine and passed to the run callback supplied by the owner. The speed list
 * works the same way but opens in an overlay, so its callback avoids depending on this widget. Two
 * local helper widgets draw the waiting arc and wrap the text actions.
 */
#include "pages/book/widgets/speech/speech_playback_controls.h"

#include "data/speech/speech_session.h"
#include "pages/book/widgets/speech/speech_package_source.h"
#include "pages/book/widgets/speech/speech_panel_joins.h"
#include "utils/theme_util.h"
#include "widget/dropdown_dialog.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

// _chooseSpeed compares these with the session's speed by equality, which works because these five
// values are exact in binary. The length 5 is repeated in its loop and its bounds check, so a new
// entry means changing those too.
const double SpeechPlaybackControls::speeds[5] = {0.75, 1.0, 1.25, 1.5, 2.0};

namespace {

// A small turning arc before the status while the session waits for audio.
class SpeechSpinner : public QWidget {
public:
    explicit SpeechSpinner(QColor color, QWidget* parent) : QWidget(parent), _color(color) {
        setFixedSize(12, 12);
        // Each tick adds 30 degrees, so a full turn takes 12 ticks of 60 ms, or 720 ms.
        _timer.setInterval(60);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the widget is shown, so a hidden spinner causes no repaints.
    void showEvent(QShowEvent*) override { _timer.start(); }
    void hideEvent(QHideEvent*) override { _timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated start angle
        // makes the arc turn clockwise: at 30 degrees it starts at -480. The span of 270 degrees
        // leaves a quarter open, and the 1.5 inset keeps the 1.6-wide pen inside the 12-pixel box.
        p.drawArc(QRectF(1.5, 1.5, 9, 9), -_angle * 16, 270 * 16);
    }

private:
    QColor _color;
    QTimer _timer;
    int _angle = 0;
};

// The reading actions spread over the width; when they do not fit, they wrap onto more lines.
class SpeechActionFlow : public QWidget {
public:
    // The height depends on how many lines are needed, so the policy must announce
    // height-for-width; otherwise the parent layout would not ask heightForWidth and wrapped lines
    // could be cut off.
    explicit SpeechActionFlow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void add(QWidget* w) { _items << w; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        int h = 0;
        for (const QList<QWidget*>& line : lines(w)) {
            // A line is as high as its first item, here and in resizeEvent, so the items are
            // expected to share one height. first() is valid because lines never returns an empty
            // line.
            h += line.first()->sizeHint().height();
        }
        return h;
    }
    QSize sizeHint() const override {
        // Asks for the sum of the item widths without gaps, the narrowest width at which they
        // still stand on one line.
        int w = 0;
        for (QWidget* item : _items) {
            w += item->sizeHint().width();
        }
        return {w, heightForWidth(w)};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        int y = 0;
        for (const QList<QWidget*>& line : lines(width())) {
            int used = 0;
            for (QWidget* item : line) {
                used += item->sizeHint().width();
            }
            const int gaps = std::max<int>(1, line.size() - 1);
            // Spare width is divided between the items: widths 50 and 70 in a 130-pixel line leave
            // 10, so they start at 0 and 60. A lone item stays at the left with no gap. The gap
            // cannot be negative, since lines puts several items together only if they fit.
            const int gap = line.size() > 1 ? (width() - used) / gaps : 0;
            int x = 0;
            for (QWidget* item : line) {
                const QSize s = item->sizeHint();
                item->setGeometry(x, y, s.width(), s.height());
                x += s.width() + gap;
            }
            y += line.first()->sizeHint().height();
        }
    }

private:
    // Fills lines greedily in the order of adding. Widths 50, 70 and 40 at width 130 give a line
    // of 120, and as 160 would not fit, the 40 starts a second line. An item wider than the whole
    // width still gets a line of its own.
    QList<QList<QWidget*>> lines(int width) const {
        QList<QList<QWidget*>> out;
        int used = 0;
        for (QWidget* item : _items) {
            const int w = item->sizeHint().width();
            if (out.isEmpty() || (used + w > width && !out.last().isEmpty())) {
                out.append(QList<QWidget*>{});
                used = 0;
            }
            out.last() << item;
            used += w;
        }
        return out;
    }
    QList<QWidget*> _items;
};

} // namespace

SpeechTransportButton::SpeechTransportButton(const QString& label, const QString& icon, std::function<void()> onTap,
                                             QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _onTap(std::move(onTap)) {
    setAccessibleName(label);
    // An empty callback means disabled, so callers switch a button off by passing no function.
    // This reads the member because the parameter has already been moved from.
    setEnabled(static_cast<bool>(_onTap));
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFixedSize(36, 36);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap) {
            // Calls a local copy, so the callable stays alive even if the tap leads to this button
            // being deleted.
            std::function<void()> tap = _onTap;
            tap();
        }
    });
}

QColor SpeechTransportButton::iconColor() const {
    return isEnabled() ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
}

void SpeechTransportButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Centres an 18-pixel icon in the 36-pixel button: (36 - 18) / 2 = 9. Passing the device pixel
    // ratio lets the image be rendered for high-density screens.
    const QRectF box(9, 9, 18, 18);
    p.drawImage(box, SvgAssetWidget::render(_icon, box.size(), iconColor(), devicePixelRatioF()));
}

QString SpeechPlaybackControls::_speedLabel(double speed) {
    QString text = QString::number(speed, 'g', 17);
    // The shortest form that reads back as the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        const QString candidate = QString::number(speed, 'g', precision);
        if (candidate.toDouble() == speed) {
            text = candidate;
            break;
        }
    }
    if (text.endsWith(QStringLiteral(".0"))) {
        text.chop(2);
    }
    return text;
}

QString SpeechPlaybackControls::_voiceName() const {
    if (!_session) {
        return QStringLiteral("请选择音色");
    }
    // During a preview the name follows the voice being tried and not the chosen one. A key that
    // matches no system or package voice, including an empty one, ends in the prompt to choose.
    const QString key = _session->previewing() ? _session->previewKey() : _session->voiceKey();
    for (const SystemSpeechVoice& v : _session->systemVoices()) {
        if (QStringLiteral("system:") + v.id() == key) {
            return v.name();
        }
    }
    SpeechPackageSource* store = SpeechPackageSource::of(_session);
    const QList<SpeechPackageEntity> packages = store ? store->packages() : _session->catalog().packages;
    for (const SpeechPackageEntity& package : packages) {
        for (const SpeechVoiceEntity& voice : package.voices) {
            if (SpeechPackageSource::voiceKey(package, voice) == key) {
                return voice.name;
            }
        }
    }
    return QStringLiteral("请选择音色");
}

// The order of the tests sets the priority: preview, loading, reading or paused, notice, empty
// text, then the sentence total. A notice is thus hidden while reading goes on. An empty result
// means there is nothing to report, and the constructor then leaves out the whole status row.
QString SpeechPlaybackControls::statusText() const {
    const SpeechSession* s = _session;
    if (!s) {
        return {};
    }
    const bool reading = s->speaking() && !s->previewing();
    if (s->previewing()) {
        return s->loading() ? QStringLiteral("准备试听…") : QStringLiteral("试听中");
    }
    if (s->loading()) {
        return s->rebuffering() ? QStringLiteral("缓冲中…") : QStringLiteral("准备朗读…");
    }
    if (reading || s->paused()) {
        return QStringLiteral("%1 · %2/%3 句")
            .arg(reading ? QStringLiteral("朗读中") : QStringLiteral("已暂停"))
            .arg(s->index() + 1)
            .arg(s->sentences().size());
    }
    if (!s->notice().isEmpty()) {
        return s->notice();
    }
    if (s->sentences().isEmpty()) {
        return QStringLiteral("正文为空");
    }
    if (!s->voiceKey().isEmpty()) {
        return QStringLiteral("共 %1 句").arg(s->sentences().size());
    }
    return {};
}

SpeechPlaybackControls::SpeechPlaybackControls(SpeechSession* session, SpeechRunAction runAction,
                                               const SpeechPalette& palette, QWidget* parent)
    : QWidget(parent), _session(session), _run(std::move(runAction)), _palette(palette) {
    const QPointer<SpeechSession> s(session);
    const SpeechRunAction run = _run;
    // Each control hands one session operation to the panel's run.
    auto op = [s, run](std::function<QCoro::Task<void>(SpeechSession*)> call) -> std::function<void()> {
        return [s, run, call] {
            if (!s) {
                return;
            }
            run([s, call]() -> QCoro::Task<void> {
                if (s) {
                    QCoro::Task<void> task = call(s.data());
                    co_await std::move(task);
                }
            });
        };
    };

    const bool authorized = s && s->authorized();
    const bool hasSentences = s && !s->sentences().isEmpty();
    // Reading needs authorisation, a chosen voice and at least one sentence. If one is lacking,
    // the reading and stepping actions below receive an empty callback.
    const bool canRead = authorized && s && !s->voiceKey().isEmpty() && hasSentences;
    const bool previewing = s && s->previewing();
    // The session can be speaking because of a preview, so that case is taken out; otherwise the
    // main button would offer to pause the reading.
    const bool reading = s && s->speaking() && !previewing;
    const bool paused = s && s->paused();
    const int index = s ? s->index() : 0;
    const int count = s ? static_cast<int>(s->sentences().size()) : 0;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 14, 0, 12);
    column->setSpacing(8);

    // Top row: name and status on the left, the speed chip on the right.
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    _title = new SpeechLabel(_voiceName(), SpeechPaint::font(font(), 13, 500), ThemeUtil::titleColor(), this);
    texts->addWidget(_title);
    const QString status = statusText();
    if (!status.isEmpty()) {
        auto* statusRow = new QHBoxLayout;
        statusRow->setSpacing(5);
        if (s && s->loading()) {
            _spinner = new SpeechSpinner(palette.secondaryText, this);
            statusRow->addWidget(_spinner, 0, Qt::AlignVCenter);
        }
        _status = new SpeechLabel(status, SpeechPaint::font(font(), 12), palette.secondaryText, this);
        statusRow->addWidget(_status, 1);
        texts->addLayout(statusRow);
    }
    top->addLayout(texts, 1);
    const double speed = s ? s->speed() : 1.0;
    _speed = new SpeechAction(_speedLabel(speed) + QStringLiteral("×"), {}, SpeechActionStyle::chip, palette,
                              QStringLiteral("朗读语速 ") + _speedLabel(speed) + QStringLiteral(" 倍"), {},
                              SpeechPaint::icon("arrow_bottom.svg"), false, this);
    // Always enabled: the chip opens the list next to itself.
    _speed->setEnabled(true);
    _speed->setCursor(Qt::PointingHandCursor);
    // The chip is created with an empty callback and connected here, because the handler needs the
    // finished button as the anchor for the list.
    connect(_speed, &QAbstractButton::clicked, this, [this] { _chooseSpeed(_speed); });
    top->addWidget(_speed, 0, Qt::AlignTop);
    column->addLayout(top);

    if (s && (reading || paused) && !s->currentText().isEmpty()) {
        _sentence = new SpeechLabel(s->currentText(), SpeechPaint::font(font(), 13), ThemeUtil::titleColor(), this);
        column->addWidget(_sentence);
    }

    // Transport row. The main button's action is fixed by this build's state.
    auto* transport = new QHBoxLayout;
    transport->setSpacing(14);
    transport->addStretch(1);
    // Stepping is off during a preview and at the ends of the text: with 12 sentences, index 0 has
    // no previous one and index 11 no next one.
    const bool stepOk = canRead && !previewing;
    _previous = new SpeechTransportButton(
        QStringLiteral("上一句"), SpeechPaint::icon("speech_previous.svg"),
        stepOk && index >= 1 ? op([](SpeechSession* x) { return x->step(-1); }) : std::function<void()>{}, this);
    transport->addWidget(_previous);
    // Preview is tested first so that the button ends the preview and does not act on the reading.
    // In the last branch the same start() call serves both beginning and resuming; only the label
    // differs.
    if (previewing) {
        SpeechPanelJoins* joins = SpeechPanelJoins::installed();
        _main = new SpeechAction(QStringLiteral("停止试听"),
                                 joins ? op([joins](SpeechSession* x) { return joins->stopPreview(x); })
                                       : std::function<void()>{},
                                 SpeechActionStyle::primary, palette, {}, SpeechPaint::icon("speech_stop.svg"), {}, false,
                                 this);
    } else if (reading) {
        _main = new SpeechAction(QStringLiteral("暂停朗读"),
                                 canRead ? op([](SpeechSession* x) { return x->pause(); }) : std::function<void()>{},
                                 SpeechActionStyle::primary, palette, {}, SpeechPaint::icon("speech_pause.svg"), {}, false,
                                 this);
    } else {
        _main = new SpeechAction(paused ? QStringLiteral("继续朗读") : QStringLiteral("开始朗读"),
                                 canRead ? op([](SpeechSession* x) { return x->start(); }) : std::function<void()>{},
                                 SpeechActionStyle::primary, palette, {}, SpeechPaint::icon("speech_play.svg"), {}, false,
                                 this);
    }
    transport->addWidget(_main);
    _next = new SpeechTransportButton(
        QStringLiteral("下一句"), SpeechPaint::icon("speech_next.svg"),
        stepOk && index < count - 1 ? op([](SpeechSession* x) { return x->step(1); }) : std::function<void()>{}, this);
    transport->addWidget(_next);
    transport->addStretch(1);
    column->addLayout(transport);

    // Reading actions, spread over the width.
    bool hasCursor = false;
    if (s && s->controller()) {
        const TextSelection sel = s->controller()->selection();
        // A negative start or end counts as no cursor, and the read-from-cursor action then gets
        // no callback.
        hasCursor = sel.start() >= 0 && sel.end() >= 0;
    }
    auto* actions = new SpeechActionFlow(this);
    _fromStart = new SpeechAction(QStringLiteral("从头读"),
                                  canRead ? op([](SpeechSession* x) { return x->start(true); }) : std::function<void()>{},
                                  SpeechActionStyle::text, palette, {}, {}, {}, false, this);
    _fromCursor = new SpeechAction(
        QStringLiteral("从光标读"),
        canRead && hasCursor ? op([](SpeechSession* x) { return x->start(false, true); }) : std::function<void()>{},
        SpeechActionStyle::text, palette, {}, {}, {}, false, this);
    // Depends on activity and not on canRead, so reading can still be stopped after authorisation
    // or the chosen voice is lost. Loading counts too, which allows stopping before any sound is
    // heard.
    const bool stoppable = s && (s->speaking() || s->paused() || s->loading());
    _stop = new SpeechAction(QStringLiteral("停止"),
                             stoppable ? op([](SpeechSession* x) { return x->stop(); }) : std::function<void()>{},
                             SpeechActionStyle::text, palette, {}, {}, {}, false, this);
    for (SpeechAction* action : {_fromStart, _fromCursor, _stop}) {
        // add only records the widget, and the flow positions its items in its own coordinates, so
        // each action must become a child of the flow first.
        action->setParent(actions);
        actions->add(action);
    }
    column->addWidget(actions);
}

void SpeechPlaybackControls::_chooseSpeed(QWidget* anchor) {
    if (!_session) {
        return;
    }
    DropdownDialog list;
    list.tag = QString::fromLatin1(speedTag);
    list.anchor = anchor;
    list.width = speedListWidth;
    // Stays -1 when the session's speed is not in the list: 1.1 selects nothing, while 1.25
    // selects index 2.
    list.selectedIndex = -1;
    for (int i = 0; i < 5; ++i) {
        list.items << _speedLabel(speeds[i]) + QStringLiteral("×") + (speeds[i] == 1.0 ? QStringLiteral("（正常）") : QString());
        if (list.selectedIndex < 0 && speeds[i] == _session->speed()) {
            list.selectedIndex = i;
        }
    }
    const QPointer<SpeechSession> s(_session);
    const SpeechRunAction run = _run;
    // Captures the session and the run callback but not this, because a rebuild may replace these
    // controls while the list is open. Authorisation and index are tested at the choice, as the
    // session can have changed since the list opened.
    list.onSelected = [s, run](int i) {
        if (!s || !s->authorized() || i < 0 || i >= 5) {
            return;
        }
        const double value = speeds[i];
        run([s, value]() -> QCoro::Task<void> {
            if (s) {
                QCoro::Task<void> task = s->setSpeed(value);
                co_await std::move(task);
            }
        });
    };
    list.show();
}

void SpeechPlaybackControls::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Draws the one-pixel line that sets the controls off from what is above. It falls inside the
    // column's 14-pixel top margin, so no child widget covers it.
    p.fillRect(QRect(0, 0, width(), 1), _palette.divider);
}
