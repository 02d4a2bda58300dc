#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace voicetest {

// Test recordings as the microphone would deliver them: 16 kHz mono 16-bit WAV, with a little
// silence before and after, made with flite and sox or taken from pocketsphinx's test data.
class Recordings
{
public:
    explicit Recordings(QString dir) : m_dir(std::move(dir)) {}

    static QString testData(const QString &relative)
    {
        return QStringLiteral("/usr/share/pocketsphinx/test/data/") + relative;
    }

    // Spoken by a flite voice; empty on failure.
    QString spoken(const QString &voice, const QString &text, const QString &name)
    {
        const QString raw = m_dir + QLatin1Char('/') + name + QStringLiteral(".flite.wav");
        if (!run(QStringLiteral("flite"), {QStringLiteral("-voice"), voice, QStringLiteral("-t"), text,
                                            QStringLiteral("-o"), raw}))
            return {};
        return resampled(raw, name);
    }

    // A recording of pocketsphinx's test data (WAV, or headerless 16 kHz samples for ".raw").
    QString human(const QString &relative, const QString &name)
    {
        return resampled(testData(relative), name);
    }

    QString silence(double seconds, const QString &name)
    {
        const QString out = m_dir + QLatin1Char('/') + name + QStringLiteral(".wav");
        return run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                           QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                           QStringLiteral("16"), out, QStringLiteral("trim"),
                                           QStringLiteral("0"), QString::number(seconds)})
            ? out
            : QString();
    }

    // Several recordings one after the other, a short pause between them.
    QString joined(const QStringList &parts, const QString &name)
    {
        QStringList args = parts;
        const QString out = m_dir + QLatin1Char('/') + name + QStringLiteral(".wav");
        args << out;
        return run(QStringLiteral("sox"), args) ? out : QString();
    }

    static bool run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    QString resampled(const QString &in, const QString &name)
    {
        const QString out = m_dir + QLatin1Char('/') + name + QStringLiteral(".wav");
        QStringList args;
        if (in.endsWith(QLatin1String(".raw")))
            args << QStringLiteral("-t") << QStringLiteral("raw") << QStringLiteral("-r")
                 << QStringLiteral("16000") << QStringLiteral("-e") << QStringLiteral("signed")
                 << QStringLiteral("-b") << QStringLiteral("16") << QStringLiteral("-c")
                 << QStringLiteral("1");
        args << in << QStringLiteral("-r") << QStringLiteral("16000") << QStringLiteral("-c")
             << QStringLiteral("1") << QStringLiteral("-b") << QStringLiteral("16") << out
             << QStringLiteral("pad") << QStringLiteral("0.4") << QStringLiteral("1.0");
        return run(QStringLiteral("sox"), args) ? out : QString();
    }

    QString m_dir;
};

} // namespace voicetest
