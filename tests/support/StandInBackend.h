#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

// The account backend as the tests see it: a real PostgreSQL on 127.0.0.1 with the backend's
// roles and row-level security, behind StandInBackend.py (auth and table endpoints). One per
// test process, started on first use and stopped when the tests end.
class StandInBackend
{
public:
    // The running stand-in, or null with the reason when it cannot start here.
    static StandInBackend *shared(QString *whyNot);
    // True when the reason lies outside the project (PostgreSQL or the Python modules are not
    // installed); a stand-in that is installed but does not start is a failure. Under CI
    // (the CI variable set) nothing is skippable.
    static bool unavailableIsSkippable();
    ~StandInBackend();

    QString url() const { return m_url; }
    QString anonKey() const { return m_anonKey; }
    QString serviceKey() const { return m_serviceKey; }

    struct Answer
    {
        int status = 0;
        QByteArray body;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    };
    // One request, waited for; the apikey is the service key for /admin/, the anon key otherwise.
    Answer call(const QByteArray &method, const QString &pathAndQuery, const QJsonDocument &body = {},
                const QString &bearer = {}) const;

    struct Tokens
    {
        QString accessToken;
        QString refreshToken;
        qint64 expiresAt = 0;
        QString userId; // as the backend spells it (lower case)
    };
    // A new account with a unique address; returns its id.
    QString createUser(const QString &email, const QString &password = QStringLiteral("secret"));
    // Signs in with the password grant, as the web page would before handing over the tokens.
    Tokens signIn(const QString &email, const QString &password = QStringLiteral("secret"));
    // Lifetime of access tokens minted from now on; a negative one mints expired tokens.
    void setAccessTokenLifetime(int seconds);
    // The next `count` requests of this method and path are answered with `status`.
    void failNext(const QByteArray &method, const QString &path, int status, int count = 1);
    // Requests received since the last clear (method, path, query), admin calls left out.
    QJsonArray requests() const;
    void clearRequests();
    QJsonArray insertRows(const QString &table, const QJsonArray &rows);
    int sessionCount(const QString &userId) const;
    // A unique e-mail address for this process.
    static QString uniqueEmail(const QString &name);

    void stop();

private:
    StandInBackend() = default;
    bool start(QString *whyNot, bool *skippable);

    QTemporaryDir m_dir{QStringLiteral("/tmp/zoq-standin-XXXXXX")};
    std::unique_ptr<QProcess> m_postgres;
    std::unique_ptr<QProcess> m_server;
    QString m_url;
    QString m_anonKey;
    QString m_serviceKey;
};

} // namespace testsupport

// Skips the test when the stand-in is not installed here; fails when it is but does not start.
#define ZOQ_REQUIRE_STANDIN(var)                                                                   \
    QString var##WhyNot;                                                                           \
    testsupport::StandInBackend *var = testsupport::StandInBackend::shared(&var##WhyNot);          \
    if (!var) {                                                                                    \
        if (!testsupport::StandInBackend::unavailableIsSkippable())                                \
            FAIL() << "stand-in backend unavailable: " << var##WhyNot.toStdString();               \
        GTEST_SKIP() << "stand-in backend unavailable: " << var##WhyNot.toStdString();             \
    }
