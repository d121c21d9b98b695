#pragma once
// The sensitive-word settings of the chapter editor ("敏感词检测"): highlighting on or off,
// which lists take part, the own list kept on this computer and, signed in, the cloud list
// kept on the server and mirrored in the editor preferences. Every change is followed by
// the refresh callback (detection again in the pane that opened the dialog).
#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorDetectSensitiveDialog {
public:
    static constexpr const char* helpTag = "editor-novel-platform-sensitive-help";

    std::function<void()> refresh;

    void show() const;
    // Width = window − 160 within 760 … 980, height = window − 180 within 560 … 720.
    static QSize sizeFor(QSize window);
};

// The bulk import of words: a .txt file or typed text handed to the import callback.
class _SensitiveWordImportDialog {
public:
    QString title;
    std::function<QCoro::Task<void>(QString text)> onImport;

    void show() const;
};

// The check row of the novel-platform list with its help button.
class EditorNovelPlatformSensitiveOption : public QWidget {
public:
    explicit EditorNovelPlatformSensitiveOption(std::function<void()> onChanged, QWidget* parent = nullptr);
    static void _showHelp();

private:
    std::function<void()> _onChanged;
};
