// Every step of the wizard drawn at the panel's size and at a narrow width, saved under
// build/artifacts/onboarding/ to be looked at (the scale comes from QT_SCALE_FACTOR).
#include "OnboardingFixture.h"

#include "services/ConnectorService.h"
#include "views/onboarding/OnboardingView.h"
#include "views/look/Palette.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace onboardingtest;

namespace {

struct Screen
{
    const char *name;
    int step;
    bool backend;
    bool signedIn;
    bool matonConnected;
    bool saving;
};

void PrintTo(const Screen &s, std::ostream *os)
{
    *os << s.name;
}

// Every widget's place and size in the window.
QList<QRect> geometries(QWidget *window)
{
    QList<QRect> all{window->geometry()};
    for (const QWidget *w : window->findChildren<QWidget *>())
        all.append(w->isVisible() ? w->geometry() : QRect());
    return all;
}

// Runs the posted layout requests until nothing moves any more: a text that wraps learns its
// height only once its width is known, so a step may take a few rounds to settle. False when
// it never does.
bool settle(QWidget *window)
{
    QList<QRect> before = geometries(window);
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const QList<QRect> after = geometries(window);
        if (after == before)
            return true;
        before = after;
    }
    return false;
}

class Screens : public WizardTest, public ::testing::WithParamInterface<Screen>
{
protected:
    void TearDown() override
    {
        home->write(QStringLiteral(".zoq/connectors.json"), "{}");
        QCoro::waitFor(ConnectorService::shared().loadConnectors());
        WizardTest::TearDown();
    }
};

TEST_P(Screens, DrawsEveryStepWithoutCuttingItsContent)
{
    const Screen &s = GetParam();
    home->write(
        QStringLiteral(".zoq/connectors.json"),
        s.matonConnected
            ? R"({"connectors":[{"connectorType":"maton_key","displayName":"Maton API Key","config":{"api_key":"k"},"isActive":true}]})"
            : "{}");
    QCoro::waitFor(ConnectorService::shared().loadConnectors());
    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/artifacts/onboarding");
    QDir().mkpath(dir);
    const int scale = qRound(qApp->devicePixelRatio());

    for (const int width : {600, 360}) {
        FakeAuth auth(s.backend);
        if (s.signedIn)
            auth.signIn(QStringLiteral("t"), QStringLiteral("ada.lovelace@analytical-engines.example"));
        auto view = std::make_unique<OnboardingView>(&ConnectorService::shared(), &auth, [] {});
        view->resize(width, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        goTo(*view->state(), s.step);
        if (s.saving) {
            view->state()->matonKeyInput = QStringLiteral("mk_live_secret");
            if (auto *field = view->findChild<QLineEdit *>(QStringLiteral("matonKeyInput")))
                field->setText(view->state()->matonKeyInput);
        }
        // The step's fade and the progress bar's easing are over.
        QTest::qWait(400);
        if (s.saving)
            view->state()->saveMatonKey();
        QWidget *page = view->currentStepWidget();
        ASSERT_NE(page, nullptr);
        EXPECT_LE(page->minimumSizeHint().width(), width) << "step " << s.step << " at " << width;
        // The emoji of the add-your-own field is drawn in colour, like the rows' emoji. (Only on
        // its own step: grabbing a hidden field lays its hidden step out beside the one shown.)
        if (auto *emojiField = page->findChild<QLineEdit *>(QStringLiteral("newEmoji"))) {
            const QImage drawn = emojiField->grab().toImage();
            int coloured = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    coloured += drawn.pixelColor(x, y).hsvSaturation() > 120 && drawn.pixelColor(x, y).value() > 120;
            EXPECT_GT(coloured, 10) << "the emoji is drawn as a plain glyph at " << width;
        }
        EXPECT_TRUE(settle(view.get())) << "the step's layout keeps changing";
        EXPECT_GE(page->height(), page->heightForWidth(page->width())) << "the step is shorter than its content";
        const QPixmap shot = view->grab();
        const QString file =
            QStringLiteral("%1/%2-%3@%4x.png").arg(dir, QString::fromLatin1(s.name)).arg(width).arg(scale);
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
        // The whole page, also what lies below the fold.
        QPixmap whole(page->size() * scale);
        whole.setDevicePixelRatio(scale);
        whole.fill(palette::pureBlack);
        page->render(&whole, QPoint(), QRegion(), QWidget::DrawChildren);
        whole.save(QString(file).replace(QStringLiteral(".png"), QStringLiteral("-page.png")));
        // A save under way ends with the wizard: nothing is stored from here.
        view.reset();
    }
}

// The two scales run as tests of different names, so that their settings stay apart.
#ifndef ZOQ_SCREENS_PREFIX
#define ZOQ_SCREENS_PREFIX Scale1
#endif
#define ZOQ_INSTANTIATE(prefix, ...) INSTANTIATE_TEST_SUITE_P(prefix, __VA_ARGS__)
ZOQ_INSTANTIATE(ZOQ_SCREENS_PREFIX, Screens,
                ::testing::Values(Screen{"step1-welcome", 1, true, false, false, false},
                                  Screen{"step2-signin", 2, true, false, false, false},
                                  Screen{"step2-signed-in", 2, true, true, false, false},
                                  Screen{"step2-no-backend", 2, false, false, false, false},
                                  Screen{"step3-personality", 3, true, false, false, false},
                                  Screen{"step4-maton", 4, true, false, false, false},
                                  Screen{"step4-maton-saving", 4, true, false, false, true},
                                  Screen{"step4-maton-connected", 4, true, false, true, false},
                                  Screen{"step5-features", 5, true, false, false, false},
                                  Screen{"step6-about-you", 6, true, false, false, false},
                                  Screen{"step7-home", 7, true, false, false, false},
                                  Screen{"step8-power", 8, true, false, false, false}));

} // namespace
