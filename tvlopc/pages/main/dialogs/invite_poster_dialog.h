#pragma once
// The invitation poster's preview: the generated PNG, "复制文案" and "保存图片".
#include "entity/invite/invite_records.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class PointsButton;

class InvitePosterPreview : public QWidget {
    Q_OBJECT
public:
    InvitePosterPreview(InviteHomeEntity home, QString path, QWidget* parent = nullptr);
    // The staged poster goes with the preview: saving copies it out while the preview is open.
    ~InvitePosterPreview() override;
    void _copyText();
    void _saveImage();
    QString path() const { return _path; }
    PointsButton* copyButton() const { return _copy; }
    PointsButton* saveButton() const { return _save; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    InviteHomeEntity _home;
    QString _path;
    PointsButton* _copy = nullptr;
    PointsButton* _save = nullptr;
};

class InvitePosterDialog {
public:
    static constexpr const char* tag = "invite_poster_dialog";
    // Generates the poster, then opens its preview; a failure toasts "生成邀请图片失败".
    static QCoro::Task<void> show(InviteHomeEntity home);
};
