#pragma once
// Sharing a community post: the poster shown in a dialog, with the share text to copy (the
// share is counted on the server) and the poster to save.
#include "entity/circle/circle_post_entity.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class PointsButton;

class CirclePostShareDialogContent : public QWidget {
    Q_OBJECT
public:
    CirclePostShareDialogContent(std::shared_ptr<CirclePostEntity> post, QString posterPath,
                                 std::function<void()> onShared, QWidget* parent = nullptr);
    // The staged poster goes with the dialog: saving copies it out while the dialog is open.
    ~CirclePostShareDialogContent() override;
    QCoro::Task<void> _copyText();
    QCoro::Task<void> _saveImage();
    QCoro::Task<void> _recordShare();
    QString posterPath() const { return _posterPath; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<CirclePostEntity> _post;
    QString _posterPath;
    std::function<void()> _onShared;
};

class CirclePostShareDialog {
public:
    static constexpr const char* tag = "circle_post_share_dialog";
    static constexpr int summaryLimit = 80;
    // Generates the poster behind "生成分享图片中", then opens the dialog; a failure toasts
    // "生成分享图片失败". Completes once the dialog is open. The post's shareCount is raised
    // in place after a counted share.
    static QCoro::Task<void> show(std::shared_ptr<CirclePostEntity> post, std::function<void()> onShared);
    static QString shareText(const CirclePostEntity& post);
};
