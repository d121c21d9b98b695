#pragma once
// "个人资料": the public profile of the signed-in user. Each edit sends one field to the
// profile endpoint and refreshes the user record; the avatar is picked from a file, cropped
// to a square, staged in the temporary folder, uploaded to object storage and confirmed.
#include <qcoro/qcorotask.h>

class EditUserDialog {
public:
    static constexpr const char* tag = "editUserDialog";
    // The staged avatars' folder under the temporary folder.
    static constexpr const char* stagingFolder = "tvlo_images";

    // Completes once the dialog has closed.
    static QCoro::Task<void> show();
};
