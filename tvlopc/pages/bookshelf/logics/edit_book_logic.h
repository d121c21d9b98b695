#pragma once
// The saves of the edit book dialog: creating a book, and changing an existing book's name,
// author, introduction and cover, writing only the columns that changed.
#include "entity/book/book_entity.h"

#include <QByteArray>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

struct EditBookInput {
    QString name;
    QString author;
    QString tag;
    QString selectedPreset;
    bool presetMode = true;
    std::optional<QByteArray> pickedImage; // JPEG bytes of the cropped picture
};

// An input the dialog refuses; the message is the toast.
class EditBookInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EditBookLogic {
public:
    static constexpr int nameLimit = 40;
    static constexpr int authorLimit = 40;
    static constexpr int tagLimit = 600;
    static constexpr double coverCropRatio = 0.74;

    // Writes tvlo_images/cover_<ms>.jpg and answers that relative path.
    static QCoro::Task<QString> storeCoverImage(QByteArray jpeg);

    // Texts as typed (a name of spaces is accepted). Throws EditBookInputError.
    static QCoro::Task<BookEntity> create(EditBookInput input, QString groupId);
    // Texts trimmed; a name empty after trimming is refused. Answers the book as stored.
    static QCoro::Task<BookEntity> update(BookEntity book, EditBookInput input);
};
