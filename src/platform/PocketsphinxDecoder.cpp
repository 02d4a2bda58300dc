#include "platform/PocketsphinxDecoder.h"

#include <QFileInfo>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

namespace {
// The wake phrase is one dictionary word so the language model cannot split it into likelier
// words ("they show"); so are the stop phrases with the name in them, which otherwise came out
// as "by hey zoq" (a wake, not a stop) or "goodbye seoul".
struct ExtraWord
{
    const char *word;
    const char *phones;
};
constexpr ExtraWord kWords[] = {
    {"hey_zoq", "HH EY Z AA K"},
    {"hey_zoq(2)", "HH EY Z OW K"},
    {"bye_zoq", "B AY Z AA K"},
    {"bye_zoq(2)", "B AY Z OW K"},
    {"goodbye_zoq", "G UH D B AY Z AA K"},
    {"goodbye_zoq(2)", "G UH D B AY Z OW K"},
    {"zoq", "Z AA K"},
    {"zoq(2)", "Z OW K"},
};
// Unigram weights of the compounds relative to the uniform distribution ("hey_zoq" has its own).
struct Boost
{
    const char *word;
    float weight;
};
constexpr Boost kBoosts[] = {{"bye_zoq", 1000.0f}, {"goodbye_zoq", 1000.0f}, {"zoq", 1.0f}};
} // namespace

struct PocketsphinxDecoder::Impl
{
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = nullptr;
    ~Impl()
    {
        if (ps)
            ps_free(ps);
        if (config)
            cmd_ln_free_r(config);
    }
};

PocketsphinxDecoder::PocketsphinxDecoder() : PocketsphinxDecoder(Settings{}) {}
PocketsphinxDecoder::PocketsphinxDecoder(Settings settings) : m_settings(std::move(settings)) {}

PocketsphinxDecoder::~PocketsphinxDecoder()
{
    if (d && d->ps && m_inUtterance)
        ps_end_utt(d->ps);
}

bool PocketsphinxDecoder::modelPresent(const QString &modelDir)
{
    return QFileInfo(modelDir + QStringLiteral("/en-us/mdef")).isFile()
        && QFileInfo(modelDir + QStringLiteral("/en-us.lm.bin")).isFile()
        && QFileInfo(modelDir + QStringLiteral("/cmudict-en-us.dict")).isFile();
}

bool PocketsphinxDecoder::isLoaded() const
{
    return d && d->ps;
}

bool PocketsphinxDecoder::load(QString *error)
{
    if (isLoaded())
        return true;
    auto fail = [&](const QString &text) {
        d.reset();
        if (error)
            *error = text;
        return false;
    };
    if (!modelPresent(m_settings.modelDir))
        return fail(QStringLiteral("speech model not found in %1").arg(m_settings.modelDir));

    const QByteArray dir = m_settings.modelDir.toLocal8Bit();
    const QByteArray hmm = dir + "/en-us";
    const QByteArray dict = dir + "/cmudict-en-us.dict";
    const QByteArray lmPath = dir + "/en-us.lm.bin";
    const QByteArray maxHmm = QByteArray::number(m_settings.maxHmmPerFrame);

    d = std::make_unique<Impl>();
    // No -lm here: the words are added to the dictionary first and the model is attached with
    // their boosted weights afterwards, which ps_add_word alone cannot do.
    d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                            dict.constData(), "-maxhmmpf", maxHmm.constData(), "-fwdflat",
                            m_settings.flatPass ? "yes" : "no", "-logfn", "/dev/null", nullptr);
    if (!d->config)
        return fail(QStringLiteral("speech decoder settings rejected"));
    d->ps = ps_init(d->config);
    if (!d->ps)
        return fail(QStringLiteral("speech decoder failed to start"));
    for (const ExtraWord &w : kWords)
        ps_add_word(d->ps, w.word, w.phones, FALSE);

    ngram_model_t *lm = ngram_model_read(d->config, lmPath.constData(), NGRAM_AUTO,
                                         ps_get_logmath(d->ps));
    if (!lm)
        return fail(QStringLiteral("language model failed to load"));
    ngram_model_add_word(lm, "hey_zoq", m_settings.wakeWeight);
    for (const Boost &b : kBoosts)
        ngram_model_add_word(lm, b.word, b.weight);
    // Not freed here: the search keeps using it for the decoder's lifetime.
    const int set = ps_set_lm(d->ps, "main", lm);
    if (set < 0 || ps_set_search(d->ps, "main") < 0)
        return fail(QStringLiteral("language model rejected"));
    return true;
}

void PocketsphinxDecoder::startUtterance()
{
    if (!isLoaded() || m_inUtterance)
        return;
    m_inUtterance = ps_start_utt(d->ps) >= 0;
}

bool PocketsphinxDecoder::process(const int16_t *samples, size_t count)
{
    if (!m_inUtterance)
        startUtterance();
    if (!m_inUtterance)
        return false;
    ps_process_raw(d->ps, samples, count, FALSE, FALSE);
    return ps_get_in_speech(d->ps) != 0;
}

QString PocketsphinxDecoder::partial()
{
    if (!m_inUtterance)
        return {};
    return spell(ps_get_hyp(d->ps, nullptr));
}

QString PocketsphinxDecoder::endUtterance()
{
    if (!m_inUtterance)
        return {};
    ps_end_utt(d->ps);
    m_inUtterance = false;
    return spell(ps_get_hyp(d->ps, nullptr));
}

QString PocketsphinxDecoder::spell(const char *hyp)
{
    if (!hyp)
        return {};
    QString text = QString::fromUtf8(hyp).simplified();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text;
}
