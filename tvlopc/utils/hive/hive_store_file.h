#pragma once
// The files of one settings store in its folder: <name>.hive (the frames), <name>.lock (held
// with flock while open, so that a second process cannot open the store) and <name>.hivec (a
// rewrite in progress). Not thread-safe: the store calls it from its one worker thread.
#include "utils/hive/hive_value.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

struct HiveOpenResult {
    QString error; // the user-facing reason when opening failed, else empty
    QHash<QString, HiveValue> values;
    QHash<quint32, HiveValue> intKeyValues;
    qint64 superseded = 0; // frames in the file that no longer carry a live entry
    // Well-formed frames this version cannot read (written by a newer one), as stored: a
    // rewrite keeps them.
    QList<QByteArray> unknownFrames;
};

class HiveStoreFile {
public:
    HiveStoreFile(QString folder, QString name);
    ~HiveStoreFile();
    HiveStoreFile(const HiveStoreFile&) = delete;
    HiveStoreFile& operator=(const HiveStoreFile&) = delete;

    // Takes the lock, settles a rewrite left behind, reads every frame and cuts the file off
    // at the first damaged one, after keeping the damaged file as a copy beside it
    // (<name>.hive.damaged-<UTC time>, the newest few kept).
    HiveOpenResult open();
    // Appends frames and, with sync, syncs the data file; the error text, or empty on success.
    // After a failure the file is cut back, so a torn frame never hides the frames written after
    // it. Frames appended without a sync are in the file (a killed process keeps them) but wait
    // for the next sync to be on stable storage.
    QString append(const QByteArray& frames, bool sync = true);
    // Syncs frames appended without a sync; the error text, or empty (also when none wait).
    QString syncAppended();
    bool hasUnsyncedFrames() const { return _unsynced; }
    // Writes the given frames to the rewrite file and moves it over the data file; the error
    // text, or empty. On failure the data file stays as it was.
    QString rewrite(const QByteArray& frames);
    // Syncs what waits for it, closes the files and releases the lock.
    void close();

    QString dataPath() const;
    QString rewritePath() const;
    QString lockPath() const;

    static constexpr int keptDamagedCopies = 3;

private:
    // The path of the copy, or empty when it could not be written.
    QString keepDamagedCopy(const QByteArray& bytes);

    QString _folder;
    QString _name;
    int _lockFd = -1;
    int _dataFd = -1;
    qint64 _validLength = 0;
    bool _unsynced = false;
};
