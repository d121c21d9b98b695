/*
 * Turns an invite record into a poster PNG, previews it in a dialog card, and lets the user copy
 * the share text or save the picture. show() runs first: it covers the wait with a loading HUD and
 * opens the preview only when generation returned a path. From then on the preview owns that file:
 * the picture is decoded from it at construction, saving copies its bytes elsewhere, and the
 * destructor deletes it. The share text and the suggested file name both come from the record
 * handed over with the path.
 */
#include "pages/main/dialogs/invite_poster_dialog.h"

#include "pages/learning/widgets/learning_style.h"
#include "pages/main/dialogs/points_dialog_kit.h"
#include "platform/file_picker/file_picker.h"
#include "platform/overlay/overlay_manager.h"
#include "services/points/invite_format.h"
#include "services/points/invite_poster_generator.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Room around the card for its shadow. The fixed size, the layout margins and the painting must
// use the same value, or the content would no longer line up with the painted card.
constexpr int ipdShadow = 12;

// The poster scaled to fit, with rounded corners, on the page background.
class IpdPicture : public QWidget {
public:
    // The file is decoded once, so later repaints do not read it again. A missing or unreadable
    // file gives a null image, and then only the background is painted.
    IpdPicture(const QString& path, QWidget* parent) : QWidget(parent), _image(path) {
        setObjectName(QStringLiteral("invitePosterPicture"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), ThemeUtil::pageBgColor());
        if (_image.isNull())
            return;
        // Keeps at least 12 pixels free on each side. In a 624 x 824 widget a 1000 x 2000 poster
        // must fit 600 x 800: the height limits it to 400 x 800, placed at x = 112, y = 12.
        const QSizeF fitted =
            QSizeF(_image.size()).scaled(QSizeF(size()) - QSizeF(24, 24), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                            fitted);
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        p.setClipPath(clip);
        p.drawImage(target, _image);
    }

private:
    QImage _image;
};
} // namespace

InvitePosterPreview::InvitePosterPreview(InviteHomeEntity home, QString path, QWidget* parent)
    : QWidget(parent), _home(std::move(home)), _path(std::move(path)) {
    setObjectName(QStringLiteral("invitePosterPreview"));
    const QSize window = OverlayManager::instance().windowSize();
    // The card takes 82 % of the window width up to 620 and 88 % of its height, with the shadow
    // margin added outside. A 1000 x 800 window gives a 620 x 704 card in a 644 x 728 widget.
    setFixedSize(std::min(620, int(0.82 * window.width())) + 2 * ipdShadow,
                 int(0.88 * window.height()) + 2 * ipdShadow);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(ipdShadow, ipdShadow, ipdShadow, ipdShadow);
    col->setSpacing(0);
    auto* top = new QWidget(this);
    top->setFixedHeight(52);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(20, 0, 12, 0);
    topRow->addWidget(
        pointsLabel(QStringLiteral("邀请图片"), 16, ThemeUtil::titleColor, QFont::DemiBold, top));
    topRow->addStretch(1);
    topRow->addWidget(DialogFrame::closeButton(
        [] { OverlayManager::instance().close(QString::fromLatin1(InvitePosterDialog::tag)); }, top));
    col->addWidget(top);
    col->addWidget(new DialogSeparatorLine(this));
    // The only stretching row: it gets the height left over by the 52 and 66 pixel bars.
    col->addWidget(new IpdPicture(_path, this), 1);
    col->addWidget(new DialogSeparatorLine(this));
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(66);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 0, 20, 0);
    bottomRow->setSpacing(10);
    bottomRow->addWidget(pointsLabel(QStringLiteral("保存 PNG 后即可发送给好友。"), 12,
                                     pointsSecondaryTextColor, QFont::Normal, bottom));
    bottomRow->addStretch(1);
    // The button handlers hold a guarded pointer, so a handler that outlives the preview does
    // nothing.
    QPointer<InvitePosterPreview> self(this);
    _copy = new PointsButton(
        QStringLiteral("复制文案"), PointsButtonLook::filled,
        [self] {
            if (self)
                self->_copyText();
        },
        QSize(110, 36), bottom);
    _copy->setIconAsset(QStringLiteral("assets/svgs/copy.svg"));
    _save = new PointsButton(
        QStringLiteral("保存图片"), PointsButtonLook::filled,
        [self] {
            if (self)
                self->_saveImage();
        },
        QSize(110, 36), bottom);
    _save->setIconAsset(QStringLiteral("assets/svgs/download.svg"));
    bottomRow->addWidget(_copy);
    bottomRow->addWidget(_save);
    col->addWidget(bottom);
}

InvitePosterPreview::~InvitePosterPreview() { QFile::remove(_path); }

void InvitePosterPreview::paintEvent(QPaintEvent*) {
    pointsPaintCard(this, ipdShadow, QColor(0, 0, 0, 51), 24, 0);
}

// Without an invite link the clipboard keeps its content and no toast appears.
void InvitePosterPreview::_copyText() {
    const QString url = _home.inviteUrl.value_or(QString());
    if (url.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(inviteShareText(url));
    HUDUtil::showToast(QStringLiteral("已复制分享文案"));
}

void InvitePosterPreview::_saveImage() {
    const QString suggested =
        invitePosterFileName(_home.inviteCode, QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
    const std::optional<QString> target = FilePicker::instance().saveFile(
        suggested, FilePickerTypeGroup{QStringLiteral("PNG"), {QStringLiteral("png")}, {}, {}});
    // No target means that nothing was chosen, which is not reported as a failed save.
    if (!target)
        return;
    QFile source(_path);
    QByteArray bytes;
    if (source.open(QIODevice::ReadOnly))
        bytes = source.readAll();
    QFile out(*target);
    // The order matters: when nothing could be read, the target is never opened, so an existing
    // file there is not truncated. A write shorter than the data counts as a failure.
    const bool ok = !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    out.close();
    HUDUtil::showToast(ok ? QStringLiteral("保存成功") : QStringLiteral("保存失败"));
}

// The record is taken by value because the coroutine suspends, and a reference to the caller's
// object could dangle when it resumes.
QCoro::Task<void> InvitePosterDialog::show(InviteHomeEntity home) {
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("生成图片中");
    loading.waitForFrame = true;
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await std::move(showing);
    QString path;
    try {
        QCoro::Task<QString> generating = InvitePosterGenerator::generate(home);
        path = co_await std::move(generating);
    } catch (...) {
        // An exception is reduced to the empty path, so both kinds of failure reach the dismiss
        // below and the HUD cannot stay up.
        path.clear();
    }
    HUDUtil::dismiss();
    if (path.isEmpty()) {
        LogUtil::w(QStringLiteral("Generate invite poster failed"));
        HUDUtil::showToast(QStringLiteral("生成邀请图片失败"));
        co_return;
    }
    // The file passes to the preview once the builder has made it. The mask is 42 % black, and a
    // click on it closes the dialog.
    showPointsDialog([home, path] { return new InvitePosterPreview(home, path); }, QString::fromLatin1(tag),
                     0.42, true);
}
