#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

// A fresh home folder: HOME and the XDG folders point into it, the user defaults are empty and
// the configuration dictionary is rebuilt on next use. Restores the previous home on destruction.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString zoq() const { return m_dir.path() + QStringLiteral("/.zoq"); }
    // Writes a file below the home folder, creating folders; returns its path.
    QString write(const QString &relative, const QByteArray &bytes) const;

    // Called once by the test main before anything reads the home folder.
    static void installProcessHome();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    QByteArray m_oldData;
    QByteArray m_oldCache;
};

// A test fixture with a fresh home per test.
class HomeTest : public ::testing::Test
{
protected:
    void SetUp() override { home = std::make_unique<TempHome>(); }
    void TearDown() override { home.reset(); }
    std::unique_ptr<TempHome> home;
};

} // namespace testsupport
