/*
 * Writes a finished picture out as the text of an SVG document, building one string from front to
 * back. The order of the parts is the order of painting: a white ground, the rectangles, the lines
 * and then the texts, so later parts cover earlier ones. Colours pass through SvgColor and the
 * words of the texts through Escaped.
 */
#include "vibtool/commands/TrendSvg.h"

#include <cstdio>
#include <string_view>

namespace ostrel::vibtool {

namespace {

// The lowest byte of a colour is red and the third is blue, so the bytes come out in reverse:
// kTrendX, 0xC07000, becomes "#0070C0".
std::string SvgColor(model::Color color)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return text;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    // Each character is replaced once in a single pass, so the "&" of an added "&lt;" is not
    // escaped again. Quotes can stay because the text goes between tags, not into an attribute.
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}

std::string TrendToSvg(TrendPicture const& picture)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(picture.width) + "\" height=\""
        + std::to_string(picture.height) + "\" viewBox=\"0 0 " + std::to_string(picture.width) + " " + std::to_string(picture.height)
        + "\" shape-rendering=\"crispEdges\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    for (auto const& rect : picture.rects)
        out += "<rect x=\"" + std::to_string(rect.x) + "\" y=\"" + std::to_string(rect.y) + "\" width=\"" + std::to_string(rect.width)
            + "\" height=\"" + std::to_string(rect.height) + "\" fill=\"" + SvgColor(rect.color) + "\"/>\n";
    // Each series' lines as one path; a pixel line covers its end pixels.
    model::Color color = model::kBlack;
    // Tells whether a path still needs its closing; the colour alone cannot, since the first line
    // may be black, the starting value.
    bool open = false;
    for (auto const& line : picture.lines) {
        if (!open || line.color != color) {
            if (open)
                out += "\"/>\n";
            out += "<path fill=\"none\" stroke=\"" + SvgColor(line.color) + "\" stroke-width=\"1\" stroke-linecap=\"square\" d=\"";
            color = line.color;
            open = true;
        }
        // The ".5" puts the ends on pixel centres: a line from 3 to 7 runs from 3.5 to 7.5, and
        // the square caps add half a pixel at each end, which fills pixels 3 to 7.
        out += "M" + std::to_string(line.x0) + ".5 " + std::to_string(line.y0) + ".5L" + std::to_string(line.x1) + ".5 "
            + std::to_string(line.y1) + ".5";
    }
    if (open)
        out += "\"/>\n";
    for (auto const& text : picture.texts) {
        char const* anchor = "middle";
        char const* baseline = "hanging";
        switch (text.anchor) {
        case TrendText::Anchor::TopCentre:
            break;
        case TrendText::Anchor::MiddleRight:
            anchor = "end";
            baseline = "middle";
            break;
        case TrendText::Anchor::MiddleLeft:
            anchor = "start";
            baseline = "middle";
            break;
        case TrendText::Anchor::BottomLeft:
            anchor = "start";
            baseline = "alphabetic";
            break;
        }
        char position[64];
        std::snprintf(position, sizeof position, "x=\"%.1f\" y=\"%.1f\"", text.x, text.y);
        out += std::string("<text ") + position + " font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\" text-anchor=\"" + anchor
            + "\" dominant-baseline=\"" + baseline + "\">" + Escaped(text.text) + "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

}
