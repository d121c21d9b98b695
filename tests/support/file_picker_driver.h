#pragma once
// Answers the open, save and folder panels in tests: each call takes the next queued answer
// (a path, or nothing for a cancel; a cancel when the queue is empty) and records what was
// asked.
#include "platform/file_picker/file_picker.h"

#include <QList>
#include <QStringList>
#include <deque>
#include <functional>
#include <stdexcept>

class FilePickerDriver : public FilePicker {
public:
    FilePickerDriver() { FilePicker::setInstance(this); }
    ~FilePickerDriver() override { FilePicker::setInstance(nullptr); }

    std::optional<QString> openFile(const FilePickerTypeGroup& group) override {
        asked.append(group);
        return next();
    }

    // Takes the next queued list (a cancel when none); throws when failFilesOpen is set.
    std::optional<QStringList> openFiles(const FilePickerTypeGroup& group) override {
        asked.append(group);
        if (failFilesOpen) {
            throw std::runtime_error("panel failed");
        }
        if (fileListAnswers.empty()) {
            return std::nullopt;
        }
        std::optional<QStringList> answer = fileListAnswers.front();
        fileListAnswers.pop_front();
        return answer;
    }

    std::optional<QString> saveFile(const QString& suggestedName, const FilePickerTypeGroup& group) override {
        asked.append(group);
        suggestedNames.append(suggestedName);
        if (onSave) {
            onSave(suggestedName);
        }
        return next();
    }

    std::optional<QString> chooseDirectory() override {
        ++directoryRequests;
        return next();
    }

    std::deque<std::optional<QString>> answers;
    std::deque<std::optional<QStringList>> fileListAnswers;
    bool failFilesOpen = false;
    QList<FilePickerTypeGroup> asked;
    QStringList suggestedNames;
    int directoryRequests = 0;
    // Runs while the save panel is "open" (a test changes the account meanwhile).
    std::function<void(const QString&)> onSave;

private:
    std::optional<QString> next() {
        if (answers.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
