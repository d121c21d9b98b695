#pragma once
// Answers the open-file panel in tests: each call takes the next queued answer (a path, or
// nothing for a cancel; a cancel when the queue is empty) and records the type group asked.
#include "platform/file_picker/file_picker.h"

#include <QList>
#include <deque>

class FilePickerDriver : public FilePicker {
public:
    FilePickerDriver() { FilePicker::setInstance(this); }
    ~FilePickerDriver() override { FilePicker::setInstance(nullptr); }

    std::optional<QString> openFile(const FilePickerTypeGroup& group) override {
        asked.append(group);
        if (answers.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<QString>> answers;
    QList<FilePickerTypeGroup> asked;
};
