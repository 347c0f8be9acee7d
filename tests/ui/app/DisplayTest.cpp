// The real program on real displays: on Xvfb at scales 1, 1.5 and 2, and as
// a native Wayland client of Weston (its X11 backend with the pixman
// renderer, inside Xvfb, so that a picture of Weston's output can be taken).
// The simulated instrument sends readings; a click opens the port; then the
// window's pixels are looked at: the lamp, the chart's frame and margins,
// the tick labels and the live line.
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ostrel::testing;

namespace {

// A program the test started, ended with the test.
struct Started {
    std::unique_ptr<QProcess> process { std::make_unique<QProcess>() };
    ~Started()
    {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
};

enum class Platform {
    X,
    Wayland,
};

// How Weston composes: its pixman renderer holds the window's last buffer,
// so Qt paints each frame into another one (two in turn, the last frame
// copied in first); its GL renderer lets the buffer go at once, so Qt
// paints every frame into the same one.
enum class Renderer {
    Pixman,
    Gl,
};

struct Display {
    const char* name;
    Platform platform;
    double scale;
    Renderer renderer { Renderer::Pixman };
};

QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Waits until the text shows in the file, or the time is up.
bool WaitFor(const QString& path, const QRegularExpression& pattern, int milliseconds, QString* captured = nullptr)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds) {
        const auto match = pattern.match(ReadAll(path));
        if (match.hasMatch()) {
            if (captured)
                *captured = match.captured(1);
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

QString RunTool(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAll());
}

bool Dark(QRgb pixel)
{
    return qRed(pixel) < 60 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

bool Blue(QRgb pixel)
{
    return qBlue(pixel) > 150 && qRed(pixel) < 100 && qGreen(pixel) < 100;
}

bool Green(QRgb pixel)
{
    return qGreen(pixel) > 150 && qRed(pixel) < 100 && qBlue(pixel) < 100;
}

class OnADisplay : public ::testing::TestWithParam<Display> { };

TEST_P(OnADisplay, WindowShowsTheLampTheChartAndTheLiveLine)
{
    const Display& display = GetParam();
    for (const char* tool : { "Xvfb", "xdotool" })
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            OSTREL_NEEDS_REAL_COMPONENT(tool << " is not installed (tools/ensure-packages installs it)");
    if (display.platform == Platform::Wayland) {
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            OSTREL_NEEDS_REAL_COMPONENT("weston is not installed (tools/ensure-packages installs it)");
        if (!QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")).exists(QStringLiteral("libqwayland-generic.so")))
            OSTREL_NEEDS_REAL_COMPONENT("Qt's Wayland platform is not installed (qt6-wayland; tools/ensure-packages installs it)");
    }

    TempDir folder;
    const QString work = QString::fromStdString(folder.Path().string());
    const QString runtime = work + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Xvfb, large enough for the window at twice its size, on a display of
    // its own choosing.
    Started server;
    const QString displayFile = work + QStringLiteral("/display");
    server.process->start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 2200x1500x24 -nolisten tcp 3>\"$0\""), displayFile });
    QString number;
    if (!WaitFor(displayFile, QRegularExpression(QStringLiteral("^(\\d+)\\s")), 20000, &number))
        OSTREL_NEEDS_REAL_COMPONENT("Xvfb gave no display within 20 s");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The tools that take pictures of the display are clients of it.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));

    // Under Wayland the picture is of Weston's output window, the size of
    // the program's window, which the kiosk shell puts at its top left.
    Started compositor;
    QString picturedWindow;
    if (display.platform == Platform::Wayland) {
        compositor.process->setProcessEnvironment(environment);
        compositor.process->setStandardOutputFile(work + QStringLiteral("/weston.log"));
        compositor.process->setStandardErrorFile(work + QStringLiteral("/weston.log"));
        QStringList arguments { QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--shell=kiosk-shell.so"),
            QStringLiteral("--width=1023"), QStringLiteral("--height=700"), QStringLiteral("--socket=ostrel-test") };
        if (display.renderer == Renderer::Pixman)
            arguments << QStringLiteral("--use-pixman");
        compositor.process->start(QStringLiteral("weston"), arguments);
        if (!WaitFor(work + QStringLiteral("/weston.log"), QRegularExpression(QStringLiteral("x11 output .* window id (\\d+)")), 20000,
                &picturedWindow))
            OSTREL_NEEDS_REAL_COMPONENT("Weston did not start on Xvfb: " << ReadAll(work + QStringLiteral("/weston.log")).toStdString());
        QTest::qWait(500);
    }

    // The simulated instrument as COM7 in the runtime folder, where the
    // program looks for it unless a /dev/COM7 is in the way.
    ASSERT_FALSE(QFile::exists(QStringLiteral("/dev/COM7"))) << "/dev/COM7 exists and would be opened instead of the simulated instrument";
    Started simulator;
    simulator.process->setStandardOutputFile(work + QStringLiteral("/vibsim.out"));
    simulator.process->start(QStringLiteral(VIBSIM_PATH),
        { QStringLiteral("--link"), runtime + QStringLiteral("/ostrel/COM7"), QStringLiteral("--rate"), QStringLiteral("40"),
            QStringLiteral("--seed"), QStringLiteral("12") });
    ASSERT_TRUE(WaitFor(work + QStringLiteral("/vibsim.out"), QRegularExpression(QStringLiteral("^(ready)")), 10000))
        << "the simulated instrument did not start";

    QProcessEnvironment shown = environment;
    shown.insert(QStringLiteral("LANG"), QStringLiteral("da_DK.UTF-8"));
    shown.insert(QStringLiteral("LANGUAGE"), QStringLiteral("da"));
    if (display.platform == Platform::Wayland) {
        shown.remove(QStringLiteral("DISPLAY"));
        shown.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("ostrel-test"));
        shown.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        shown.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        shown.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(display.scale));
    }
    Started program;
    program.process->setProcessEnvironment(shown);
    program.process->setWorkingDirectory(work);
    program.process->setProcessChannelMode(QProcess::MergedChannels);
    program.process->start(QStringLiteral(PROGRAM_PATH), {});
    ASSERT_TRUE(program.process->waitForStarted(10000));

    if (display.platform == Platform::X) {
        const QString found = RunTool(environment, QStringLiteral("timeout"),
            { QStringLiteral("20"), QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--sync"),
                QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Ostrel Vibrations$") });
        picturedWindow = found.section(QLatin1Char('\n'), 0, 0).trimmed();
        ASSERT_FALSE(picturedWindow.isEmpty()) << "the window did not show: " << program.process->readAll().toStdString();
    }
    QTest::qWait(3000);
    ASSERT_EQ(program.process->state(), QProcess::Running) << program.process->readAll().toStdString();

    // A logical pixel of the window in the picture.
    const double scale = display.scale;
    auto const at = [&](double x, double y) { return QPoint(static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale))); };

    // "Åben eller luk Com" at (162, 3), 120 x 25.
    const QPoint button = at(222, 15);
    RunTool(environment, QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--window"), picturedWindow, QString::number(button.x()), QString::number(button.y()),
            QStringLiteral("click"), QStringLiteral("1") });
    QTest::qWait(5000);
    RunTool(environment, QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("2100"), QStringLiteral("1400") });
    QTest::qWait(500);

    // OSTREL_KEEP_PICTURE=PREFIX keeps the pictures as PREFIX-<display>.png.
    auto const take = [&](const char* suffix) {
        const QString path = work + QStringLiteral("/window.png");
        const QString grabbed = RunTool(environment, QStringLiteral(SCREENGRAB_PATH), { picturedWindow, path });
        QImage taken(path);
        if (taken.isNull())
            ADD_FAILURE() << "no picture of the window: " << grabbed.toStdString();
        else if (const char* keep = std::getenv("OSTREL_KEEP_PICTURE"))
            taken.save(QString::fromLocal8Bit(keep) + QLatin1Char('-') + QString::fromLatin1(display.name) + QString::fromLatin1(suffix)
                + QStringLiteral(".png"));
        return taken.convertToFormat(QImage::Format_RGB32);
    };
    QImage picture = take("");
    ASSERT_FALSE(picture.isNull());
    ASSERT_GE(picture.width(), at(1023, 700).x() - 1);
    ASSERT_GE(picture.height(), at(1023, 700).y() - 1);

    // The window's background, below the controls.
    const QRgb background = picture.pixel(at(600, 670));

    // The lamp is lit green once the port is open.
    EXPECT_TRUE(Green(picture.pixel(at(18, 15)))) << std::hex << picture.pixel(at(18, 15));

    // The chart's frame: black, around a white data area, from (257, 60)
    // to (982, 580) in the window.
    auto const firstDark = [&](QPoint from, QPoint step) {
        for (QPoint p = from; picture.rect().contains(p); p += step)
            if (Dark(picture.pixel(p)))
                return p;
        return QPoint(-1, -1);
    };
    const QPoint left = firstDark(at(235, 333), QPoint(1, 0));
    const QPoint top = firstDark(at(620, 40), QPoint(0, 1));
    EXPECT_NEAR(left.x(), 257 * scale, 2.0 * scale) << "the frame's left edge";
    EXPECT_NEAR(top.y(), 60 * scale, 2.0 * scale) << "the frame's top edge";
    EXPECT_EQ(picture.pixel(at(270, 70)), qRgb(255, 255, 255)) << "the data area is white";

    // The margin left of the frame, where the value scale's labels stand,
    // is the window's background but for the labels' and ticks' ink; and
    // the labels are there, from 300,0 at the top to 100,0 at the bottom.
    auto const checkMargin = [&](QImage const& picture) {
        const QRect margin(at(207, 50), at(252, 590));
        int dark = 0;
        int other = 0;
        for (int y = margin.top(); y <= margin.bottom(); ++y)
            for (int x = margin.left(); x <= margin.right(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                dark += Dark(pixel);
                other += pixel != background && !Dark(pixel);
            }
        const int area = margin.width() * margin.height();
        EXPECT_LT(dark, area / 20) << "the value scale's margin is dark";
        EXPECT_GT(other + dark, area / 200) << "no labels in the value scale's margin";
    };
    checkMargin(picture);
    // The band below the frame, where the horizontal scale's labels stand
    // and change as readings come: the window's background but for them.
    auto const checkBelow = [&](QImage const& picture) {
        const QRect band(at(240, 583), at(990, 600));
        int dark = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                dark += Dark(picture.pixel(x, y));
        EXPECT_LT(dark, band.width() * band.height() / 8) << "the horizontal scale's band is dark";
    };
    checkBelow(picture);
    auto const inkIn = [&](QRect rect) {
        int ink = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                ink += Dark(picture.pixel(x, y));
        return ink;
    };
    // A label reads back where its tick is: the top one and the bottom one
    // have ink, the rows between two labels none.
    EXPECT_GT(inkIn(QRect(at(215, 55), at(250, 66))), 10 * scale * scale) << "no label at the top tick";
    EXPECT_GT(inkIn(QRect(at(215, 575), at(250, 586))), 10 * scale * scale) << "no label at the bottom tick";
    EXPECT_EQ(inkIn(QRect(at(210, 69), at(250, 75))), 0) << "ink between the labels";

    // The live line: blue readings in the data area.
    int blue = 0;
    for (int y = at(262, 65).y(); y <= at(977, 575).y(); ++y)
        for (int x = at(262, 65).x(); x <= at(977, 575).x(); ++x)
            blue += Blue(picture.pixel(x, y));
    EXPECT_GT(blue, 200 * scale) << "no live line in the chart";

    // The value scale's top raised with its spin box's arrow, again and
    // again while readings flow: each time the scale's labels change and its
    // band is repainted in a frame, over what the window's image held. Under
    // Wayland Qt clears what a frame repaints, and paints the frames into
    // two buffers in turn when the compositor holds the last one: a band
    // repainted in part shows black where it was cleared, until the band is
    // next repainted whole. Only a repaint into the buffer the band was last
    // painted whole in takes the part, so one change may miss it; a picture
    // after each of many changes does not.
    const QPoint raise = at(821, 8);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(::testing::Message() << "top raised, picture " << i);
        RunTool(environment, QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QStringLiteral("--window"), picturedWindow, QString::number(raise.x()),
                QString::number(raise.y()), QStringLiteral("click"), QStringLiteral("1") });
        QTest::qWait(500);
        const QImage raised = take("-raised");
        ASSERT_FALSE(raised.isNull());
        checkMargin(raised);
        checkBelow(raised);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, OnADisplay,
    ::testing::Values(Display { "XScale1", Platform::X, 1.0 }, Display { "XScale1_5", Platform::X, 1.5 },
        Display { "XScale2", Platform::X, 2.0 }, Display { "Weston", Platform::Wayland, 1.0 },
        Display { "WestonGl", Platform::Wayland, 1.0, Renderer::Gl }),
    [](const ::testing::TestParamInfo<Display>& info) { return std::string(info.param.name); });

}
