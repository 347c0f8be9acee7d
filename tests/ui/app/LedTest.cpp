/*
 * Renders the lamp widget to an image and compares it pixel by pixel with the expected picture,
 * first as constructed, then switched on and off again.
 */
#include "ui/app/Led.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ostrel::app;

namespace {

// Every pixel of the lamp: the 17 x 7 bar in the middle of the 25 x 25
// square in the lamp's colour, everything else black.
void ExpectLampPicture(Led& led, const QColor& lamp)
{
    const QImage image = led.grab().toImage();
    ASSERT_EQ(image.size(), QSize(25, 25));
    // Centred: (25 - 17) / 2 = 4 and (25 - 7) / 2 = 9, so it covers columns 4 to 20 and rows 9 to
    // 15.
    const QRect bar(4, 9, 17, 7);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor expected = bar.contains(x, y) ? lamp : QColor(Qt::black);
            // Counts each wrong pixel but describes only the first five.
            if (image.pixelColor(x, y).rgb() != expected.rgb() && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << qPrintable(image.pixelColor(x, y).name())
                              << ", expected " << qPrintable(expected.name());
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(LedTest, BlackSquareWithRedBarWhenOffAndLimeBarWhenOn)
{
    Led led;
    EXPECT_FALSE(led.IsOn());
    ExpectLampPicture(led, QColor(255, 0, 0));

    led.SetOn(true);
    EXPECT_TRUE(led.IsOn());
    ExpectLampPicture(led, QColor(0, 255, 0));

    led.SetOn(false);
    EXPECT_FALSE(led.IsOn());
    ExpectLampPicture(led, QColor(255, 0, 0));
}

}
