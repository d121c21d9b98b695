#pragma once
// The system's open, save and folder panels behind a narrow interface: the app uses
// QFileDialog, tests install a driver that answers with a path or a cancel.
#include <QString>
#include <QStringList>
#include <optional>

class QFileDialog;

// One type group of the panel. On Linux the extensions make the name filter; the MIME
// types and macOS type identifiers are kept for what the callers declare.
struct FilePickerTypeGroup {
    QString label;
    QStringList extensions;
    QStringList mimeTypes;
    QStringList uniformTypeIdentifiers;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen file's path, or nothing when the user cancelled.
    virtual std::optional<QString> openFile(const FilePickerTypeGroup& group) = 0;
    // The chosen files in the panel's order, or nothing when the user cancelled. Throws when
    // the panel cannot be shown.
    virtual std::optional<QStringList> openFiles(const FilePickerTypeGroup& group) = 0;
    // The path to write to, or nothing when the user cancelled. The panel starts in the
    // documents folder with the suggested name.
    virtual std::optional<QString> saveFile(const QString& suggestedName,
                                            const FilePickerTypeGroup& group) = 0;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<QString> chooseDirectory() = 0;

    static FilePicker& instance();
    // Installs a picker (tests); nullptr restores the system panel. Not owned.
    static void setInstance(FilePicker* picker);
    // "name (*.a *.b)", every letter of an extension in either case; the name is the label as
    // the panel shows it (shownLabel).
    static QString nameFilter(const FilePickerTypeGroup& group);
    // The group's label in the program's language: the callers' labels are type names
    // ("images", "book", "txt"), which the panel shows in Chinese.
    static QString shownLabel(const FilePickerTypeGroup& group);
    // What the system panel gets before it shows: the columns sized to their content and the
    // side bar's home entry named in Chinese (the toolkit's translation lacks both).
    static void dress(QFileDialog& dialog);
};
