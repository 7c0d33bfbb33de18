#include "shared/src/practice/strokes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace nubo::practice {

namespace {

constexpr std::size_t kListedStrokes = 60;

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Where the stroke heads from its first point to its last, with y growing downward.
std::string_view direction(double degrees) {
    if (degrees >= -22.5 && degrees <= 22.5) return "left to right";
    if (degrees > 22.5 && degrees <= 67.5) return "down-right";
    if (degrees > 67.5 && degrees <= 112.5) return "top to bottom";
    if (degrees > 112.5 && degrees <= 157.5) return "down-left";
    if (degrees > 157.5 || degrees < -157.5) return "right to left";
    if (degrees >= -67.5) return "up-right";
    if (degrees >= -112.5) return "bottom to top";
    return "up-left";
}

}  // namespace

std::string stroke_line(std::size_t i, const Stroke& stroke, double diagonal) {
    const auto& pts = stroke.points;
    double path = 0;
    for (std::size_t k = 1; k < pts.size(); ++k) path += distance(pts[k - 1], pts[k]);
    const Point first = pts.empty() ? Point{} : pts.front();
    const Point last = pts.empty() ? Point{} : pts.back();
    const double chord = distance(first, last);
    std::string shape;
    if (path < std::max(diagonal * 0.015, 2.0)) {
        shape = "dot";
    } else if (chord < path * 0.15) {
        shape = "closed loop";
    } else {
        double degrees = std::atan2(last.y - first.y, last.x - first.x) * 180.0 / std::numbers::pi;
        shape = direction(degrees);
        if (chord < path * 0.7) shape += ", curved";
    }
    return fmt::format("{}. {} {}, {} points, ({:.0f}, {:.0f}) to ({:.0f}, {:.0f}), length {:.0f}", i, stroke.tool,
                       shape, pts.size(), first.x, first.y, last.x, last.y, path);
}

std::string stroke_summary(const Strokes& strokes) {
    if (strokes.strokes.empty())
        return fmt::format("No strokes in a {:.0f}x{:.0f} drawing area (only the picture).", strokes.width,
                           strokes.height);
    const double diagonal = std::hypot(strokes.width, strokes.height);
    std::vector<std::pair<std::string, std::size_t>> tools;
    double last_t = 0;
    for (const auto& stroke : strokes.strokes) {
        auto it = std::ranges::find(tools, stroke.tool, &std::pair<std::string, std::size_t>::first);
        if (it == tools.end()) {
            tools.emplace_back(stroke.tool, 1);
        } else {
            ++it->second;
        }
        for (const auto& point : stroke.points) last_t = std::max(last_t, point.t);
    }
    std::string counts;
    for (const auto& [tool, n] : tools) {
        if (!counts.empty()) counts += ", ";
        counts += fmt::format("{} {}", tool, n);
    }
    std::string out = fmt::format(
        "{} strokes in a {:.0f}x{:.0f} drawing area ({}), drawn over {:.1f} s, in drawing order (y grows downward):",
        strokes.strokes.size(), strokes.width, strokes.height, counts, last_t / 1000.0);
    for (std::size_t i = 0; i < strokes.strokes.size() && i < kListedStrokes; ++i) {
        out += '\n';
        out += stroke_line(i + 1, strokes.strokes[i], diagonal);
    }
    if (strokes.strokes.size() > kListedStrokes)
        out += fmt::format("\n...and {} more; read_practice has them all.", strokes.strokes.size() - kListedStrokes);
    return out;
}

}  // namespace nubo::practice
