#pragma once
// A drawing handed in on a practice workspace, and the text that describes it to the coach.
#include <optional>
#include <string>
#include <vector>

namespace nubo::practice {

struct Point {
    double x = 0;
    double y = 0;
    double p = 0.5;  // pressure, 0 to 1
    double t = 0;    // milliseconds since the drawing started
};

struct Stroke {
    std::string tool;   // "pen", "pencil", "marker" or "eraser"
    std::string color;  // a colour token such as "w-ink"
    std::optional<std::string> rgb;
    double size = 1;
    std::vector<Point> points;  // in drawing order
};

// Coordinates grow to the right and downward.
struct Strokes {
    double width = 0;
    double height = 0;
    std::vector<Stroke> strokes;  // in drawing order
};

// The coach's view of the drawing: a header with the tools and the drawing time, then one line
// per stroke (its shape, direction, extent and length) for the first 60 strokes.
std::string stroke_summary(const Strokes& strokes);

// One stroke's line; `diagonal` is the drawing area's diagonal, which sets what counts as a dot.
std::string stroke_line(std::size_t i, const Stroke& stroke, double diagonal);

}  // namespace nubo::practice
