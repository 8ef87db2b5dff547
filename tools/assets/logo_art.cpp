// The logo picture and its palette: the name in tall slanted chrome letters with
// a bevel, a dark outline and a neon rim, in front of a striped sun setting on a
// perspective grid under a starry sky. Everything is computed from geometry; the
// only "randomness" is a fixed-seed generator for the stars.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "assets/assets.h"
#include "tools/assets/asset_makers.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Index groups of the palette; the logo uses entries 0..46, entry 47 stays black.
constexpr int BLACK = 0;
constexpr int WHITE = 1;
constexpr int SKY = 2;          // 8 entries, dark top to the horizon glow
constexpr int SUN = 10;         // 8 entries, top to bottom
constexpr int FACE_COOL = 18;   // 6 entries, upper half of the chrome
constexpr int FACE_WARM = 24;   // 6 entries, lower half of the chrome
constexpr int HIGHLIGHT = 30;   // 4 entries of lit bevel
constexpr int SHADE = 34;       // 4 entries of shaded bevel, darkest first
constexpr int OUTLINE = 38;
constexpr int RIM = 39;
constexpr int GRID = 40;        // 4 entries, far to near
constexpr int FLOOR = 44;
constexpr int STAR_DIM = 45;
constexpr int STAR_BRIGHT = 46;

constexpr std::array<Rgb, 48> palette_colours = {{
    {0, 0, 0},      {255, 255, 255}, {3, 2, 10},      {6, 3, 18},      {10, 5, 28},
    {16, 7, 38},    {24, 9, 48},     {34, 11, 58},    {46, 14, 68},    {60, 18, 78},
    {166, 122, 50}, {162, 104, 52},  {156, 88, 56},   {148, 73, 64},   {138, 60, 74},
    {125, 49, 84},  {109, 41, 90},   {92, 35, 92},    {12, 18, 58},    {22, 34, 86},
    {36, 56, 114},  {56, 82, 140},   {82, 108, 160},  {112, 132, 174}, {48, 24, 44},
    {74, 38, 46},   {102, 54, 48},   {128, 74, 52},   {150, 96, 60},   {168, 120, 76},
    {96, 128, 172}, {126, 152, 188}, {156, 176, 204}, {188, 200, 222}, {8, 8, 30},
    {16, 14, 42},   {26, 18, 54},    {40, 24, 66},    {6, 2, 14},      {170, 50, 160},
    {20, 60, 100},  {30, 95, 145},   {45, 135, 185},  {80, 180, 220},  {14, 4, 26},
    {80, 80, 110},  {170, 170, 210}, {0, 0, 0},
}};

constexpr int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Ordered dithering between neighbouring ramp entries: level in 0..count-1.
int dither(double level, int count, int x, int y)
{
    level = std::clamp(level, 0.0, double(count - 1));
    int base = int(level);
    double threshold = (bayer4[y & 3][x & 3] + 0.5) / 16.0;
    if (level - base > threshold && base + 1 < count)
        ++base;
    return base;
}

struct Point {
    double x, y;
};

// One letter as strokes: polylines in a unit box (x 0..1 across the stroke
// centres, y 0 top to 1 bottom).
struct Stroke {
    int count;
    Point points[10];
};
struct LetterShape {
    int stroke_count;
    Stroke strokes[3];
};

const LetterShape letter_k = {
    3, {{2, {{0, 0}, {0, 1}}}, {2, {{1, 0}, {0, 0.56}}}, {2, {{0.32, 0.4}, {1, 1}}}}};
const LetterShape letter_e = {
    2, {{4, {{1, 0}, {0, 0}, {0, 1}, {1, 1}}}, {2, {{0, 0.5}, {0.78, 0.5}}}}};
const LetterShape letter_s = {
    1, {{10, {{1, 0}, {0.2, 0}, {0, 0.17}, {0, 0.33}, {0.2, 0.5}, {0.8, 0.5}, {1, 0.67},
              {1, 0.83}, {0.8, 1}, {0, 1}}}}};
const LetterShape letter_t = {2, {{2, {{-0.08, 0}, {1.08, 0}}}, {2, {{0.5, 0}, {0.5, 1}}}}};
const LetterShape letter_r = {
    2,
    {{7, {{0, 1}, {0, 0}, {0.8, 0}, {1, 0.17}, {1, 0.33}, {0.8, 0.5}, {0, 0.5}}},
     {2, {{0.5, 0.5}, {1, 1}}}}};
const LetterShape letter_u = {1, {{6, {{0, 0}, {0, 0.83}, {0.2, 1}, {0.8, 1}, {1, 0.83}, {1, 0}}}}};
const LetterShape letter_n = {1, {{4, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}}}};

const LetterShape* const logo_letters[8] = {&letter_k, &letter_e, &letter_s, &letter_t,
                                            &letter_r, &letter_u, &letter_n, &letter_e};

// Letter geometry in picture pixels.
constexpr double letter_top = 92;       // stroke centre of the top bar
constexpr double letter_height = 142;   // to the stroke centre of the bottom bar
constexpr double letter_width = 44;     // between the outer stroke centres
constexpr double letter_pitch = 74;
constexpr double stroke_radius = 12;
constexpr double slant = 0.2;           // x shift per pixel of height, top to the right
constexpr double first_letter_x = 48;
constexpr double horizon = 262;
constexpr double sun_x = 330, sun_radius = 138;

double segment_distance(Point p, Point a, Point b)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Signed distance to the lettering: negative inside a stroke.
double letters_distance(double x, double y)
{
    // Undo the slant so the strokes can be described upright.
    double upright_x = x - (letter_top + letter_height - y) * slant;
    double best = 1e9;
    for (int i = 0; i < 8; ++i) {
        double left = first_letter_x + i * letter_pitch;
        if (upright_x < left - 40 || upright_x > left + letter_width + 40)
            continue;
        const LetterShape& shape = *logo_letters[i];
        for (int s = 0; s < shape.stroke_count; ++s) {
            const Stroke& stroke = shape.strokes[s];
            for (int k = 0; k + 1 < stroke.count; ++k) {
                Point a{left + stroke.points[k].x * letter_width,
                        letter_top + stroke.points[k].y * letter_height};
                Point b{left + stroke.points[k + 1].x * letter_width,
                        letter_top + stroke.points[k + 1].y * letter_height};
                best = std::min(best, segment_distance({upright_x, y}, a, b));
            }
        }
    }
    return best - stroke_radius;
}

uint32_t next_random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Horizontal fade to black towards the picture's left and right edges.
double edge_fade(int x)
{
    double distance = std::min(x, logo_width - 1 - x);
    return std::clamp(distance / 56.0, 0.0, 1.0);
}

int sky_index(int x, int y)
{
    double level = std::clamp((y - 30) / (horizon - 30), 0.0, 1.0);
    level = level * level * 8.0 * edge_fade(x);
    int step = dither(level, 9, x, y);
    return step == 0 ? BLACK : SKY + step - 1;
}

// The sun, or -1 where it does not cover the pixel: a gradient disc whose lower
// half is cut by widening gaps.
int sun_index(int x, int y)
{
    double cy = horizon;
    double dx = x - sun_x, dy = y - cy;
    if (y >= horizon || dx * dx + dy * dy > sun_radius * sun_radius)
        return -1;
    double from_top = y - (cy - sun_radius);
    double depth = from_top / sun_radius;  // 0 at the top, 1 at the horizon
    if (depth > 0.42) {
        double phase = std::fmod(from_top, 14.0);
        double gap = 1.0 + (depth - 0.42) / 0.58 * 7.0;
        if (phase < gap)
            return -1;
    }
    return SUN + dither(depth * 7.99, 8, x, y);
}

int floor_index(int x, int y)
{
    double below = y - horizon;
    double fade = edge_fade(x);
    if (below <= 0)
        return fade > 0.5 ? GRID : BLACK;
    constexpr double focal = 900, spacing = 48, lane_width = 7;
    auto depth_at = [&](double row) { return focal * 14.0 / std::max(row, 0.25); };
    // A grid line lies on this pixel when the cell index changes across it.
    bool across =
        std::floor(depth_at(below - 0.5) / spacing) != std::floor(depth_at(below + 0.5) / spacing);
    double z = depth_at(below);
    auto world_x = [&](double column) { return (column - sun_x) * z / focal; };
    bool along =
        std::floor(world_x(x - 0.5) / lane_width) != std::floor(world_x(x + 0.5) / lane_width);
    double nearness = std::clamp(below / (logo_height - horizon), 0.0, 1.0);
    if (across || along) {
        // Lines crowd together towards the horizon; let them melt into the floor.
        double level = (0.35 + nearness * 3.6) * fade * std::clamp((below - 3.0) / 18.0, 0.0, 1.0);
        int step = dither(level, 5, x, y);
        return step == 0 ? FLOOR : GRID + step - 1;
    }
    double threshold = (bayer4[y & 3][x & 3] + 0.5) / 16.0;
    return fade > threshold ? FLOOR : BLACK;
}

int letter_index(int x, int y, double distance)
{
    constexpr double bevel = 4.5;
    double depth = -distance;
    if (depth < bevel) {
        double gx = letters_distance(x + 1, y) - letters_distance(x - 1, y);
        double gy = letters_distance(x, y + 1) - letters_distance(x, y - 1);
        double length = std::sqrt(gx * gx + gy * gy);
        if (length > 1e-9) {
            // Outward normal against a light from the top left.
            double lit = (gx * -0.6 + gy * -0.8) / length;
            if (lit > 0.3)
                return HIGHLIGHT + dither((lit - 0.3) / 0.7 * 3.99, 4, x, y);
            if (lit < -0.3)
                return SHADE + dither((1.0 + lit) / 0.7 * 3.99, 4, x, y);
        }
    }
    double outer_top = letter_top - stroke_radius;
    double t = std::clamp((y - outer_top) / (letter_height + 2 * stroke_radius), 0.0, 1.0);
    if (t < 0.5)
        return FACE_COOL + dither(t / 0.5 * 5.99, 6, x, y);
    return FACE_WARM + dither((t - 0.5) / 0.5 * 5.99, 6, x, y);
}

void draw_font_strip(Bytes& picture)
{
    for (int y = 0; y < 35; ++y)
        for (int x = 216; x < logo_width; ++x)
            picture[y * logo_width + x] = BLACK;
    for (int k = 0; k < 42; ++k) {
        int cell_x = 216 + 16 * (k < 28 ? k : k - 28);
        int cell_y = k < 28 ? 0 : 18;
        std::vector<uint8_t> bits = glyph_bitmap(GlyphTable[k]);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 14; ++x)
                if (bits[y * 14 + x] && cell_x + x < logo_width)
                    picture[(cell_y + y) * logo_width + cell_x + x] = WHITE;
    }
}

}  // namespace

Bytes make_logo_palette()
{
    Bytes file(216, 0);
    auto put32 = [&](int offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[offset + i] = uint8_t(value >> (8 * i));
    };
    std::memcpy(&file[0], "RIFF", 4);
    put32(4, 208);
    std::memcpy(&file[8], "PAL ", 4);
    std::memcpy(&file[12], "data", 4);
    put32(16, 196);
    file[20] = 0x00;
    file[21] = 0x03;
    file[22] = 48;
    file[23] = 0;
    for (int i = 0; i < 48; ++i) {
        file[24 + 4 * i] = palette_colours[i].r;
        file[25 + 4 * i] = palette_colours[i].g;
        file[26 + 4 * i] = palette_colours[i].b;
    }
    return file;
}

Bytes make_logo_picture()
{
    Bytes picture(size_t(logo_width) * logo_height, BLACK);
    for (int y = 0; y < logo_height; ++y)
        for (int x = 0; x < logo_width; ++x) {
            int index = y < horizon ? sky_index(x, y) : floor_index(x, y);
            int sun = sun_index(x, y);
            if (sun >= 0)
                index = sun;
            picture[y * logo_width + x] = uint8_t(index);
        }

    uint32_t seed = 0x4B455354;  // fixed: the same sky every run
    for (int i = 0; i < 150; ++i) {
        int x = int(next_random(seed) % logo_width);
        int y = int(next_random(seed) % 240);
        bool bright = next_random(seed) % 5 == 0;
        if (sun_index(x, y) >= 0 || edge_fade(x) < 0.5)
            continue;
        picture[y * logo_width + x] = bright ? STAR_BRIGHT : STAR_DIM;
        if (bright && x > 0 && x + 1 < logo_width && y > 0 && y + 1 < logo_height) {
            for (int d : {-1, 1}) {
                picture[y * logo_width + x + d] = STAR_DIM;
                picture[(y + d) * logo_width + x] = STAR_DIM;
            }
        }
    }

    // The lettering with its outline, rim and drop shadow over the scene.
    for (int y = 60; y < 262; ++y)
        for (int x = 0; x < logo_width; ++x) {
            uint8_t& pixel = picture[y * logo_width + x];
            double distance = letters_distance(x, y);
            if (distance < 0)
                pixel = uint8_t(letter_index(x, y, distance));
            else if (distance < 2.5)
                pixel = OUTLINE;
            else if (distance < 4.0)
                pixel = RIM;
            else if (letters_distance(x - 7, y - 8) < 4.0)
                pixel = SHADE;
        }

    draw_font_strip(picture);
    return picture;
}

Bytes render_logo_preview(const Bytes& picture, const Bytes& palette)
{
    Bytes rgb(picture.size() * 3);
    for (size_t i = 0; i < picture.size(); ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = palette[24 + 4 * picture[i] + c];
    return rgb;
}
