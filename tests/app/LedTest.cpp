/*
 * Checks the look of the Led widget by rendering it into an image with grab() and reading single
 * pixels, so no window has to be shown. The colours are tested as ranges, which leaves room for
 * shading.
 */
#include "app/Led.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ostrel::app;

namespace {

QColor CentreColour(Led& led)
{
    const QImage image = led.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(LedTest, StartsOffAndShowsItsStateInColour)
{
    Led led;
    EXPECT_EQ(led.size(), QSize(25, 25));
    EXPECT_FALSE(led.IsOn());

    auto expectDarkRed = [&] {
        const QColor off = CentreColour(led);
        EXPECT_GE(off.red(), 100);
        EXPECT_LE(off.red(), 200);
        EXPECT_LE(off.green(), 40);
        EXPECT_LE(off.blue(), 40);
    };
    expectDarkRed();

    led.SetOn(true);
    EXPECT_TRUE(led.IsOn());
    const QColor on = CentreColour(led);
    EXPECT_GE(on.green(), 220);
    EXPECT_LE(on.red(), 60);
    EXPECT_LE(on.blue(), 60);

    led.SetOn(false);
    EXPECT_FALSE(led.IsOn());
    expectDarkRed();
}

TEST(LedTest, IsRound)
{
    Led led;
    led.SetOn(true);
    const QImage image = led.grab().toImage();
    const QColor centre = image.pixelColor(12, 12);
    // In a 25-pixel widget 12 is the middle and 24 the last index. A square light would show the
    // centre's colour in its corners too.
    for (QPoint corner : { QPoint(0, 0), QPoint(24, 0), QPoint(0, 24), QPoint(24, 24) })
        EXPECT_NE(image.pixelColor(corner), centre) << corner.x() << "," << corner.y();
}

}
