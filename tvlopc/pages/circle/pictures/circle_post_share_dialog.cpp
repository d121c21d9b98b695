/*
 * Builds a poster image for a post, shows it in a modal card, and lets the user copy a share text
 * or save the poster as PNG. `show` generates the poster file behind a loading HUD and hands its
 * path to the dialog content, which draws it, copies its bytes on save and deletes it when
 * destroyed. Copying the text also reports the share to the server, and a confirmed report raises
 * the count on the shared post object before `onShared` runs. Saving the image reports nothing.
 */
#include "pages/circle/pictures/circle_post_share_dialog.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "data/http/http.h"
#include "extension/text_ext.h"
#include "pages/circle/pictures/circle_post_share_poster.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "utils/file_util.h"
#include "pages/main/dialogs/points_dialog_kit.h"
#include "platform/file_picker/file_picker.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Transparent band around the card where the shadow is drawn. The fixed size, the layout margins
// and the card painting must all use this same value, or the content no longer lines up with the
// card.
constexpr int cpsShadow = 12;

// The poster scaled to fit whole, centred.
class CpsPicture : public QWidget {
public:
    // Decodes the file once, here, so later repaints don't depend on the poster still being on
    // disk.
    CpsPicture(const QString& path, QWidget* parent) : QWidget(parent), _image(path) {
        setObjectName(QStringLiteral("circleSharePoster"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), ThemeUtil::pageBgColor());
        // An image that failed to load leaves just the page background.
        if (_image.isNull())
            return;
        // Keeps at least 12 px free on each side. In a 760x500 widget the room is 736x476, so a
        // 1000x2000 poster becomes 238x476 and is placed at x 261, y 12.
        const QSizeF fitted = QSizeF(_image.size()).scaled(QSizeF(size()) - QSizeF(24, 24), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        p.setClipPath(clip);
        p.drawImage(target, _image);
    }

private:
    QImage _image;
};
} // namespace

// Takes over the poster file at `posterPath`, which the destructor removes. `post` must not be
// null, since the button handlers dereference it unchecked.
CirclePostShareDialogContent::CirclePostShareDialogContent(std::shared_ptr<CirclePostEntity> post,
                                                           QString posterPath, std::function<void()> onShared,
                                                           QWidget* parent)
    : QWidget(parent), _post(std::move(post)), _posterPath(std::move(posterPath)), _onShared(std::move(onShared)) {
    setObjectName(QStringLiteral("circlePostShareDialog"));
    const QSize window = OverlayManager::instance().windowSize();
    // The card is 86% of the window, at most 760 wide, with the shadow band added on both sides. A
    // 1000x800 window gives a 760x688 card in a 784x712 widget.
    setFixedSize(std::min(760, int(0.86 * window.width())) + 2 * cpsShadow, int(0.86 * window.height()) + 2 * cpsShadow);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(cpsShadow, cpsShadow, cpsShadow, cpsShadow);
    col->setSpacing(0);
    auto* top = new QWidget(this);
    top->setFixedHeight(52);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(20, 0, 12, 0);
    topRow->setSpacing(8);
    topRow->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_share.svg"), 18, ThemeUtil::titleColor(), top));
    topRow->addWidget(pointsLabel(QStringLiteral("分享帖子"), 16, ThemeUtil::titleColor, QFont::DemiBold, top));
    topRow->addStretch(1);
    QWidget* close = DialogFrame::closeButton(
        [] { OverlayManager::instance().close(QString::fromLatin1(CirclePostShareDialog::tag)); }, top);
    close->setAccessibleName(QStringLiteral("关闭"));
    topRow->addWidget(close);
    col->addWidget(top);
    col->addWidget(new DialogSeparatorLine(this));
    // The stretch of 1 gives the picture all the height left by the fixed top and bottom bars.
    col->addWidget(new CpsPicture(_posterPath, this), 1);
    col->addWidget(new DialogSeparatorLine(this));
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(66);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 0, 20, 0);
    bottomRow->setSpacing(10);
    QLabel* hint = pointsLabel(QStringLiteral("可复制分享文案，也可以保存海报图片后发送给好友。"), 12,
                               pointsSecondaryTextColor, QFont::Normal, bottom);
    hint->setMinimumWidth(40);
    // Ignoring the text's natural width lets the hint shrink to 40 px in a narrow window instead
    // of pushing the buttons out of the card.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bottomRow->addWidget(hint, 1);
    QPointer<CirclePostShareDialogContent> self(this);
    auto* copy = new PointsButton(
        QStringLiteral("复制分享文案"), PointsButtonLook::filled,
        [self] {
            if (self)
                ErrorZone::spawn(self->_copyText());
        },
        QSize(132, 36), bottom);
    copy->setObjectName(QStringLiteral("circleShareCopy"));
    copy->setIconAsset(QStringLiteral("assets/svgs/copy.svg"));
    auto* save = new PointsButton(
        QStringLiteral("保存图片"), PointsButtonLook::filled,
        [self] {
            if (self)
                ErrorZone::spawn(self->_saveImage());
        },
        QSize(110, 36), bottom);
    save->setObjectName(QStringLiteral("circleShareSave"));
    save->setIconAsset(QStringLiteral("assets/svgs/image_outline.svg"));
    bottomRow->addWidget(copy);
    bottomRow->addWidget(save);
    col->addWidget(bottom);
}

void CirclePostShareDialogContent::paintEvent(QPaintEvent*) {
    pointsPaintCard(this, cpsShadow, QColor(0, 0, 0, 51), 16, 0);
}

// The clipboard is filled before the network call, so a failed or skipped report doesn't affect
// the copied text.
QCoro::Task<void> CirclePostShareDialogContent::_copyText() {
    QGuiApplication::clipboard()->setText(CirclePostShareDialog::shareText(*_post));
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("已复制分享文案")));
    QCoro::Task<void> recording = _recordShare();
    co_await std::move(recording);
}

QCoro::Task<void> CirclePostShareDialogContent::_recordShare() {
    // Without a post id or a login there is nothing to report, and the user isn't told.
    if (!_post->id || !Account::instance().isLogin())
        co_return;
    // The post record and the callback outlive the dialog: the share still counts.
    const std::shared_ptr<CirclePostEntity> post = _post;
    const std::function<void()> onShared = _onShared;
    QCoro::Task<ResponseEntity> sending = Http::request(API::recordCirclePostShare(*post->id));
    const ResponseEntity reply = co_await std::move(sending);
    if (!reply.isSuccess()) {
        ErrorZone::spawn(HUDUtil::showToast(reply.message));
        co_return;
    }
    // Only a literal `true` counts; the type is checked first because `get<bool>` throws on other
    // JSON types. A missing count is taken as 0, so the first share makes it 1.
    if (reply.data.is_boolean() && reply.data.get<bool>()) {
        post->shareCount = post->shareCount.value_or(0) + 1;
        if (onShared)
            onShared();
    }
}

CirclePostShareDialogContent::~CirclePostShareDialogContent() { QFile::remove(_posterPath); }

QCoro::Task<void> CirclePostShareDialogContent::_saveImage() {
    const QString suggested = CirclePostSharePosterGenerator::fileName(*_post) + QStringLiteral(".png");
    const std::optional<QString> target = FilePicker::instance().saveFile(
        suggested, FilePickerTypeGroup{QStringLiteral("PNG"), {QStringLiteral("png")}, {}, {}});
    // Cancelling the file picker ends quietly, with no toast.
    if (!target)
        co_return;
    QFile source(_posterPath);
    // Stays empty if the poster can't be opened, which then counts as a failed save. Reading it
    // all before the awaited write means closing the dialog meanwhile, which deletes the poster,
    // can't cut the copy short.
    QByteArray bytes;
    if (source.open(QIODevice::ReadOnly))
        bytes = source.readAll();
    bool ok = !bytes.isEmpty();
    if (ok) {
        try {
            QCoro::Task<void> writing = FileUtil::saveFileToPath(*target, bytes);
            co_await std::move(writing);
        } catch (...) {
            // Swallowed so that the failure toast below is still reached.
            ok = false;
        }
    }
    ErrorZone::spawn(HUDUtil::showToast(ok ? QStringLiteral("保存成功") : QStringLiteral("保存失败")));
}

// Joins title, author, summary and download link, one per line, leaving out a blank author and an
// empty summary.
QString CirclePostShareDialog::shareText(const CirclePostEntity& post) {
    const QString title = CirclePostSharePosterGenerator::title(post);
    QStringList lines{QStringLiteral("我在Tavlio看到一篇网文社区帖子：") + title};
    const QString nick = post.author ? post.author->nick.value_or(QString()).trimmed() : QString();
    if (!nick.isEmpty())
        lines << QStringLiteral("作者：") + nick;
    QString summary = CirclePostSharePosterGenerator::summary(post, title);
    // The limit counts UTF-16 units and excludes the dots, so the result can be up to three units
    // longer.
    if (summary.size() > summaryLimit) {
        // Cut on a whole character: half a surrogate pair would break the copied text.
        summary = TextExt::leftWhole(summary, summaryLimit, TextExt::LengthUnit::utf16) + QStringLiteral("...");
    }
    // Drops a summary that would merely repeat the title line.
    if (!summary.isEmpty() && summary != title)
        lines << summary;
    lines << QStringLiteral("下载Tavlio参与讨论：") + DeploymentConfig::instance().downloadPageUrl.trimmed();
    return lines.join(u'\n');
}

// Finishes once the dialog is open or has failed to open, without waiting for it to close.
QCoro::Task<void> CirclePostShareDialog::show(std::shared_ptr<CirclePostEntity> post, std::function<void()> onShared) {
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("生成分享图片中");
    loading.waitForFrame = true;
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await std::move(showing);
    QString path;
    try {
        QCoro::Task<QString> generating = CirclePostSharePosterGenerator::generate(*post);
        path = co_await std::move(generating);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("生成分享图片失败：") + QString::fromUtf8(e.what()));
        // An empty path is the one failure signal for the code below, whatever was thrown.
        path.clear();
    } catch (...) {
        path.clear();
    }
    // Reached after success and failure alike, so the loading HUD never outlasts generation.
    ErrorZone::spawn(HUDUtil::dismiss());
    OverlayEntry* entry = nullptr;
    if (!path.isEmpty()) {
        OverlayOptions options;
        // The close button closes by this same tag, so the two must match.
        options.tag = QString::fromLatin1(tag);
        options.maskColor = QColor(0, 0, 0, int(std::lround(0.42 * 255)));
        options.maskClickCloses = true;
        entry = OverlayManager::instance().show(
            [post, path, onShared] { return new CirclePostShareDialogContent(post, path, onShared); }, options);
    }
    // Covers both a poster that wasn't generated and an overlay that returned no entry.
    if (!entry)
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("生成分享图片失败")));
}
