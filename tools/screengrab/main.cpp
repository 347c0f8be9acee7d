// screengrab WINDOW-ID FILE.png: saves what an X window shows as a PNG. Used
// by tools/make-screenshot for the README's picture of the real program.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: screengrab WINDOW-ID FILE.png\n");
        return 2;
    }
    bool valid = false;
    const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&valid, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!valid || !screen) {
        std::fprintf(stderr, "screengrab: no window %s or no screen\n", argv[1]);
        return 1;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "screengrab: cannot grab window %s into %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
