// Measures the settings window on the current X display:
//
//   build     creating the window with every page (hidden), 15 times;
//   rebuild   a language change (English <-> Japanese) from the pop-up's
//             signal to the new window standing, 10 times;
//   preview   frames the live preview draws per second while shown (3 s);
//   idle      frames drawn and whether its timer runs while the window is
//             hidden, minimised, or shows another page;
//   drag      writes of the settings file while the size slider's handle is
//             dragged for a second (60 steps of 16 ms) and after its release.
//
// Targets: build and rebuild under 150 ms (median and worst), the preview at
// 60 frames a second (at least 55 counted), nothing drawn while not seen, at
// most three writes of the settings file for the drag.
// Exits 1 when a target is missed, 77 without an X display.
#include "FakeSettingsHost.h"

#include "platform/core/UserDefaults.h"
#include "settings/SettingsWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace veltrim;

namespace {

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

struct Stats {
    double median = 0, max = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("no X display: skipped");
        return 77;
    }
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrim"));
    QApplication::setApplicationName(QStringLiteral("Veltrim"));
    test::registerLaunchDefaults();
    UserDefaults::standard().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    bool ok = true;

    // build
    std::vector<double> builds;
    double first = 0;
    for (int i = 0; i < 15; ++i) {
        test::FakeSettingsHost host;
        SettingsWindow w(host);
        QElapsedTimer t;
        t.start();
        w.createSettings();
        const double ms = t.nsecsElapsed() / 1e6;
        if (i == 0)
            first = ms;
        builds.push_back(ms);
        settle(5);
    }
    const Stats build = stats(builds);
    std::printf("build:   first %.1f ms, median %.1f ms, worst %.1f ms (target < 150)\n", first, build.median,
                build.max);
    ok &= build.max < 150;

    // rebuild
    test::FakeSettingsHost host;
    SettingsWindow w(host);
    w.createSettings();
    w.settingsWindow->show();
    settle(300);
    std::vector<double> rebuilds;
    for (int i = 0; i < 10; ++i) {
        const int index = i % 2 == 0 ? 2 : 1; // 日本語, English
        QPointer<SettingsWindowWidget> old = w.settingsWindow.data();
        QElapsedTimer t;
        t.start();
        w.languagePicker->setCurrentIndex(index);
        emit w.languagePicker->activated(index);
        while (w.settingsWindow.data() == old.data())
            QApplication::processEvents();
        rebuilds.push_back(t.nsecsElapsed() / 1e6);
        settle(100);
    }
    const Stats rebuild = stats(rebuilds);
    std::printf("rebuild: median %.1f ms, worst %.1f ms (target < 150)\n", rebuild.median, rebuild.max);
    ok &= rebuild.max < 150;

    // preview
    settle(300);
    EffectPreviewView *preview = w.previewView;
    const quint64 before = preview->framesDrawn();
    QElapsedTimer t;
    t.start();
    settle(3000);
    const double fps = (preview->framesDrawn() - before) / (t.nsecsElapsed() / 1e9);
    std::printf("preview: %.1f frames a second while shown (target 60)\n", fps);
    ok &= fps >= 55;

    // idle
    auto idle = [&](const char *what) {
        const quint64 start = preview ? preview->framesDrawn() : 0;
        settle(1000);
        const quint64 drawn = preview ? preview->framesDrawn() - start : 0;
        const bool ticking = preview && preview->ticking();
        std::printf("idle:    %s: %llu frames in 1 s, timer %s\n", what, (unsigned long long)drawn,
                    ticking ? "running" : "stopped");
        return drawn == 0 && !ticking;
    };
    w.showPage(SettingsWindow::supportPage);
    ok &= idle("another page");
    w.showPage(SettingsWindow::effectsPage);
    settle(200);
    w.settingsWindow->showMinimized();
    settle(300);
    if (w.settingsWindow->isMinimized() || !w.settingsWindow->windowHandle()->isExposed())
        ok &= idle("minimised");
    else
        std::puts("idle:    minimised: not measured (no window manager iconifies windows on this display)");
    w.settingsWindow->showNormal();
    settle(200);
    w.settingsWindow->hide();
    settle(100);
    ok &= idle("hidden");

    // drag
    w.settingsWindow->show();
    w.showPage(SettingsWindow::effectsPage);
    settle(300);
    RealSlider *slider = w.sizeSlider;
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QPoint handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    UserDefaults::standard().sync();
    const double sizeBefore = host.effects.diameter();
    const std::uint64_t writesBefore = UserDefaults::fileWrites();
    QElapsedTimer dragTime;
    dragTime.start();
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    for (int step = 1; step <= 60; ++step) {
        QTest::mouseMove(slider, handle + QPoint(2 * step, 0));
        settle(16);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(120, 0));
    const double dragSeconds = dragTime.nsecsElapsed() / 1e9;
    const std::uint64_t duringDrag = UserDefaults::fileWrites() - writesBefore;
    settle(UserDefaults::writeDelayMs + 300);
    const std::uint64_t afterDrag = UserDefaults::fileWrites() - writesBefore;
    std::printf("drag:    size %.0f -> %.0f pt in 60 steps over %.2f s: %llu settings-file writes by the release, "
                "%llu in all (target <= 3)\n",
                sizeBefore, host.effects.diameter(), dragSeconds, (unsigned long long)duringDrag,
                (unsigned long long)afterDrag);
    ok &= host.effects.diameter() > sizeBefore && afterDrag <= 3;

    std::puts(ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
