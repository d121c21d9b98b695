#pragma once
// Opens one of our own folders (logs, backups, local data) in the system's file browser. The
// path is ours, never the server's, so it goes to the browser as a file URL as it stands.
#include <QString>
#include <functional>

class FolderLaunchUtil {
public:
    // True when the file browser was asked to show the folder.
    static bool open(const QString& folderPath);
    // Replaces the file browser (tests).
    static void setOpenerForTesting(std::function<bool(const QString& folderPath)> opener);
};
