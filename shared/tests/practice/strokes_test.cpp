// The coach's text about a drawing, and the lines about earlier attempts.
#include "shared/src/practice/attempt.hpp"
#include "shared/src/practice/strokes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace nubo::practice {
namespace {

Stroke stroke(std::string tool, std::vector<Point> points) {
    Stroke s;
    s.tool = std::move(tool);
    s.color = "w-ink";
    s.points = std::move(points);
    return s;
}

// A straight stroke of length 100 from (500, 500) at the given angle (y grows downward).
Stroke heading(double degrees) {
    double r = degrees * std::numbers::pi / 180.0;
    return stroke("pen", {{500, 500}, {500 + 100 * std::cos(r), 500 + 100 * std::sin(r)}});
}

TEST(StrokeSummary, DescribesTheDrawing) {
    Strokes empty{800, 600, {}};
    EXPECT_EQ(stroke_summary(empty), "No strokes in a 800x600 drawing area (only the picture).");

    Strokes one{800, 600, {stroke("pen", {{100, 100}, {300, 110}, {500, 100, 0.5, 1300}})}};
    EXPECT_EQ(stroke_summary(one),
              "1 strokes in a 800x600 drawing area (pen 1), drawn over 1.3 s, in drawing order (y grows downward):\n"
              "1. pen left to right, 3 points, (100, 100) to (500, 100), length 400");

    Strokes tools{100, 100, {stroke("pen", {{1, 1}}), stroke("marker", {{1, 1}}), stroke("pen", {{1, 1}})}};
    EXPECT_NE(stroke_summary(tools).find("(pen 2, marker 1)"), std::string::npos);

    Strokes many{100, 100, std::vector<Stroke>(61, stroke("pen", {{1, 1}}))};
    auto text = stroke_summary(many);
    EXPECT_EQ(std::ranges::count(text, '\n'), 61);
    EXPECT_TRUE(text.ends_with("\n...and 1 more; read_practice has them all."));
    EXPECT_NE(text.find("\n60. pen dot"), std::string::npos);
}

TEST(StrokeSummary, Shapes) {
    const double diagonal = std::hypot(1000.0, 1000.0);
    struct Case {
        Stroke stroke;
        std::string shape;
    };
    std::vector<Case> cases = {
        {stroke("pen", {{5, 5}}), "dot"},
        {stroke("pen", {{0, 0}, {14, 0}}), "dot"},  // under 1.5 % of the diagonal
        {stroke("pen", {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 5}}), "closed loop"},
        {heading(-90), "bottom to top"},
        {heading(-60), "up-right"},
        {heading(-130), "up-left"},
        {heading(20), "left to right"},
        {heading(45), "down-right"},
        {heading(150), "down-left"},
        {heading(-170), "right to left"},
        {heading(90), "top to bottom"},
        {stroke("pen", {{0, 0}, {50, 80}, {100, 0}}), "left to right, curved"},
    };
    for (const auto& c : cases) {
        auto line = stroke_line(1, c.stroke, diagonal);
        EXPECT_TRUE(line.starts_with("1. pen " + c.shape + ",")) << line;
    }
}

TEST(HistoryLine, WaitingOrChecked) {
    Attempt a;
    a.n = 2;
    a.status = "waiting";
    a.stroke_count = 30;
    EXPECT_EQ(history_line(a), "#2 waiting (30 strokes)");

    a.status = "checked";
    a.check = nlohmann::json{{"right", "lines"}, {"fix", "shading"}};
    EXPECT_EQ(history_line(a), "#2 checked (30 strokes)") << "a check without next does not read";

    a.check = nlohmann::json{{"right", "clean   lines"}, {"fix", std::string(250, 'f')}, {"next", "hands"}, {"score", 85}};
    EXPECT_EQ(history_line(a),
              "#2 checked, score 85: right: clean lines; fix: " + std::string(200, 'f') + "...; next: hands");
    a.check->at("score") = 72.5;
    EXPECT_TRUE(history_line(a).starts_with("#2 checked, score 72.5: "));
}

}  // namespace
}  // namespace nubo::practice
