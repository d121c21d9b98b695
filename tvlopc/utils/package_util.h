#pragma once
// The application's package facts (name, package id, version, build number), set once at
// start-up from the application's identity. Reading them before init is a programming error.
#include <QString>

class PackageUtil {
public:
    static PackageUtil& instance();

    // Reads the facts from QCoreApplication: the name, a package id made from the
    // organisation domain and the name, and the version; a "+N" suffix of the version is the
    // build number. Throws std::logic_error when called a second time.
    void init();
    bool isInitialized() const { return _initialized; }

    // Each throws std::logic_error before init.
    const QString& appName() const;
    const QString& packageName() const;
    const QString& version() const;
    const QString& buildNumber() const;
    // The version once init has run, the application's own before that.
    static QString runningVersion();

private:
    PackageUtil() = default;
    const QString& checked(const QString& value) const;

    bool _initialized = false;
    QString _appName;
    QString _packageName;
    QString _version;
    QString _buildNumber;
};
