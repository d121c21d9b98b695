#pragma once
// A fresh application-support folder for one test: XDG_DATA_HOME points at a temporary folder
// for the fixture's lifetime and is restored afterwards.
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class TempAppSupport {
public:
    TempAppSupport();
    ~TempAppSupport();
    // <data home>/Tavlio, the application-support folder (created).
    QString appSupportPath() const;
    QString dataHome() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QByteArray _previous;
};

// A test fixture that owns a TempAppSupport.
class AppSupportTest : public ::testing::Test {
protected:
    TempAppSupport appSupport;
};
