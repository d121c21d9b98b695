/*
 * Renders an open mind map to PNG, asks for a path and writes the file, all in one coroutine.
 * save() repeats its check between the steps, because the session or the map can change during
 * each wait. Failures travel as exceptions to the handlers, which pick a message; the toast and
 * the clearing of the loading view follow after them.
 */
#include "pages/book/mind_maps/utils/book_mind_map_image_export_util.h"

#include "data/account/account.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"
#include "services/book_io/book_file_name_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/string_util.h"

#include <stdexcept>

namespace {

constexpr const char* kImageExportSessionChanged = "登录状态或脑图已变化，请重新导出";
constexpr const char* kImageExportTooLarge =
    "脑图展开后过大，暂时无法保存为单张图片，请精简内容或拆分脑图后重试";
constexpr const char* kImageExportNotReady = "脑图中的图片尚未加载完成，请稍后重试";
constexpr const char* kImageExportFailed = "图片保存失败，请稍后重试";

class MindMapExportCheckFailed : public std::runtime_error {
public:
    MindMapExportCheckFailed() : std::runtime_error(kImageExportSessionChanged) {}
};

} // namespace

// The hook lives in a function-local static, so it exists from the first call on and can be
// assigned through the reference. It is an empty function until then.
BookMindMapImageExportUtil::LoginDialogHook& BookMindMapImageExportUtil::loginDialog() {
    static LoginDialogHook hook;
    return hook;
}

QString BookMindMapImageExportUtil::fileName(const QString& title) {
    // The title is cut before it is cleaned and the suffix is added last, so the length limit
    // cannot cut off ".png".
    const QString head = StringUtil::limitStringLength(title, titleCodePoints);
    return BookFileNameUtil::sanitize(head, QStringLiteral("脑图")) + QStringLiteral(".png");
}

FilePickerTypeGroup BookMindMapImageExportUtil::pngGroup() {
    return {QStringLiteral("PNG 图片"),
            {QStringLiteral("png")},
            {QStringLiteral("image/png")},
            {QStringLiteral("public.png")}};
}

QCoro::Task<void> BookMindMapImageExportUtil::save(mindmap::MindMapController* controller,
                                                   std::function<bool()> isCurrent, int sessionGeneration,
                                                   QString title) {
    // Capturing by reference holds across the waits because the parameters live in the coroutine's
    // frame. isCurrent is called again after waits, so it must still be able to answer when the
    // page is gone.
    const auto check = [&] {
        const Account& account = Account::instance();
        if (!isCurrent() || account.sessionGeneration() != sessionGeneration || !account.isLogin()) {
            throw MindMapExportCheckFailed();
        }
    };
    bool overlayShown = false;
    // The message is kept for later because C++ does not allow co_await inside a catch handler. An
    // empty string means success.
    QString failure;
    try {
        check();
        HUDLoadingArgs args;
        args.msg = QStringLiteral("正在生成图片");
        args.waitForFrame = true;
        // Set before the wait, so that the view is also dismissed when showLoading itself fails.
        overlayShown = true;
        QCoro::Task<void> showing = HUDUtil::showLoading(args);
        co_await std::move(showing);
        check();
        QCoro::Task<QByteArray> rendering = controller->exportToPng();
        const QByteArray png = co_await std::move(rendering);
        QCoro::Task<void> dismissing = HUDUtil::dismiss();
        co_await std::move(dismissing);
        overlayShown = false;
        check();
        const std::optional<QString> path = FilePicker::instance().saveFile(fileName(title), pngGroup());
        // Without a chosen path nothing is written and no toast appears.
        if (!path)
            co_return;
        // The picker may have been open for long, so the session is checked once more before
        // anything is written.
        check();
        QCoro::Task<void> writing = FileUtil::saveFileToPath(*path, png);
        co_await std::move(writing);
        failure.clear();
    } catch (const MindMapExportCheckFailed&) {
        failure = QString::fromUtf8(kImageExportSessionChanged);
    } catch (const mindmap::MindMapImageTooLargeException&) {
        failure = QString::fromUtf8(kImageExportTooLarge);
    } catch (const mindmap::MindMapImageNotReadyException&) {
        failure = QString::fromUtf8(kImageExportNotReady);
    } catch (...) {
        // Only failures without a handler of their own are logged; the three above are expected
        // and just get their message.
        LogUtil::e(QStringLiteral("导出脑图图片失败: ") + ErrorZone::describe(std::current_exception()));
        failure = QString::fromUtf8(kImageExportFailed);
    }
    if (failure.isEmpty()) {
        QCoro::Task<void> toasting = HUDUtil::showToast(QStringLiteral("图片已保存"));
        co_await std::move(toasting);
        co_return;
    }
    QCoro::Task<void> toasting = HUDUtil::showToast(failure);
    co_await std::move(toasting);
    // True only when the failure came before the dismissal was complete: a failed rendering leaves
    // it set, a failed write does not.
    if (overlayShown) {
        // The toast closes a loading view it finds; one that came up after it goes here.
        QCoro::Task<void> dismissing = HUDUtil::dismiss();
        co_await std::move(dismissing);
    }
}
