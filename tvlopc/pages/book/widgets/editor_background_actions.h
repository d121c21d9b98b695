#pragma once
// What the background page of the settings panel does with pictures: loading the cloud list,
// adding a cloud picture (pick, re-encode, crop, stage, token, upload, confirm), selecting and
// deleting cloud pictures on the server, and adding and removing the writer's own pictures.
// The settings panel owns one; the picture grids call it.
#include "event/event_bus.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;

class EditorBackgroundActions : public QObject {
    Q_OBJECT
public:
    static constexpr const char* clientFamily = "desktop";
    static constexpr int diyBgImageLimit = 3;

    explicit EditorBackgroundActions(EditorConfigLogic* config, QObject* parent = nullptr);

    // Loads the cloud list while signed in; single-flight, and unforced only until one load
    // has succeeded. A reply from an earlier session is dropped.
    QCoro::Task<void> _loadCloudBgList(bool force = false, bool silent = true);
    // cloudBgLimit when above 0, else 3.
    int _cloudBgDisplayLimit() const;
    QString _cloudBgTitle() const;
    static int cloudBgDisplayLimitFor(int cloudBgLimit) { return cloudBgLimit > 0 ? cloudBgLimit : 3; }
    static QString cloudBgTitleFor(int cloudBgLimit);

    // The add tile of the cloud grid: checks, then pick, re-encode and crop; a confirmed crop
    // is uploaded.
    QCoro::Task<void> _selectCloudBgImage();
    QCoro::Task<void> _uploadCloudBgImage(QByteArray bytes);
    QCoro::Task<void> selectCloudBgImage(int index);
    QCoro::Task<void> removeCloudBgImage(int index);

    // The add tile of the own grid: pick, re-encode and crop; a confirmed crop is kept.
    QCoro::Task<void> _selectDiyBgImage();
    // Stores a cropped picture as a new own background and selects it.
    QCoro::Task<void> _saveDiyBgImage(QByteArray bytes);
    void removeDiyBgImage(int index);

    // Tests: runs right after the staged upload file was written, with its relative path.
    std::function<void(const QString&)> onStagedForTesting;

private:
    // Picks a picture and opens the crop dialog with it re-encoded; the crop goes to onCropped.
    QCoro::Task<void> _pickAndCrop(std::function<void(EditorBackgroundActions*, QByteArray)> onCropped);

    QPointer<EditorConfigLogic> _config;
    // A sign-in while the panel is open counts as a build of it.
    EventSubscription _signInSubscription;
};
