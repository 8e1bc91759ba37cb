// Renders the toolpath analysis of plates to PNG: the sheet, element outlines, and the simulated moves coloured
// by kind (cuts, finishing, bridges over tabs, exit ramps, V-bit moves, holes, rapids).
//
//   zv_plate_render OUT_DIR [SAMPLES_ROOT]   every sample kitchen plate, imported from written sheets
//   zv_plate_render --plate PLATE.json OUT.png   one normalised plate document on the built-in machine
#include <cairo.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../cam/kitchen_plates.h"
#include "zelvaro/cam/analysis.h"
#include "zelvaro/cam/geometry.h"
#include "zelvaro/cam/machine.h"
#include "zelvaro/json/json.h"
#include "zelvaro/text/number_format.h"

namespace {

using zv::cam::Value;
using zv::cam::toolpaths::Mode;

// Channels run from 0 to 1, as cairo takes them; a is the opacity.
struct Colour {
  double r, g, b, a;
};

// Moves and legend share these colours. Rapid has no case of its own and takes the faint grey of
// the default, as would a mode added later.
Colour colour_of(Mode m) {
  switch (m) {
    case Mode::Cut:
      return {0.10, 0.35, 0.85, 0.9};
    case Mode::Finish:
      return {0.05, 0.60, 0.25, 0.9};
    case Mode::Bridge:
      return {0.90, 0.10, 0.10, 1.0};
    case Mode::RampOut:
      return {1.00, 0.55, 0.00, 1.0};
    case Mode::Sharpen:
      return {0.55, 0.10, 0.70, 1.0};
    case Mode::Plunge:
      return {0.85, 0.00, 0.55, 1.0};
    default:
      return {0.55, 0.55, 0.55, 0.35};
  }
}

// Scales the longer side of the plate to 2400 pixels and adds a margin all round and a legend
// strip below. A plate of 1200 x 600 gets scale 2 and an image of 2440 x 1300 pixels (1200 + 2 *
// 20 + 60 high). Both plate sides must be above zero for the scale to make sense.
void render(const Value& plate, const zv::cam::PlateAnalysis& analysis, const std::filesystem::path& out) {
  const double w = plate["width"].get<double>();
  const double h = plate["height"].get<double>();
  const double scale = 2400.0 / std::max(w, h);
  const int margin = 20;
  const int legend = 60;
  const int pw = static_cast<int>(w * scale) + 2 * margin;
  const int ph = static_cast<int>(h * scale) + 2 * margin + legend;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  auto X = [&](double x) { return margin + x * scale; };
  // Plate y grows upwards and image y downwards, so y is mirrored: with h = 600 and scale 2, y = 0
  // lands at pixel 1220 and y = 600 at pixel 20.
  auto Y = [&](double y) { return margin + (h - y) * scale; };

  // Sheet and elements.
  cairo_set_source_rgb(cr, 0.93, 0.90, 0.84);
  // Cairo takes the top left corner, which after the mirroring is (0, h).
  cairo_rectangle(cr, X(0), Y(h), w * scale, h * scale);
  cairo_fill(cr);
  for (const auto& element : plate["elements"]) {
    const auto ring = zv::cam::element_polygon(element).coordinates();
    cairo_new_path(cr);
    // On an empty path the first cairo_line_to acts as a move, so the ring needs no separate
    // starting point.
    for (const auto& p : ring) cairo_line_to(cr, X(p.x), Y(p.y));
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.98, 0.97, 0.94);
    // Keeps the path, which the black outline below strokes again.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  }

  // Moves: rapids first, cuts over them, bridges and ramps on top.
  const Mode layers[] = {Mode::Rapid, Mode::Cut, Mode::Finish, Mode::Sharpen, Mode::RampOut, Mode::Bridge};
  // One pass over all segments per layer, so the stacking follows the layer list and not the order
  // of machining. Plunge is not in the list: the drilled ones are drawn as dots further down.
  for (const Mode layer : layers) {
    for (const auto& s : analysis.segments) {
      // A move with equal x and y at both ends goes straight up or down and has no length in this
      // view from above.
      if (s.mode != layer || (s.from[0] == s.to[0] && s.from[1] == s.to[1])) continue;
      const Colour c = colour_of(s.mode);
      cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
      cairo_set_line_width(cr, s.mode == Mode::Bridge ? 4.0 : s.mode == Mode::Rapid ? 0.5 : 1.0);
      if (s.mode == Mode::Rapid) {
        // Cairo keeps the dash pattern between strokes, so each segment sets or clears it for
        // itself.
        const double dash[] = {4, 4};
        cairo_set_dash(cr, dash, 2, 0);
      } else {
        cairo_set_dash(cr, nullptr, 0, 0);
      }
      cairo_move_to(cr, X(s.from[0]), Y(s.from[1]));
      cairo_line_to(cr, X(s.to[0]), Y(s.to[1]));
      cairo_stroke(cr);
    }
  }
  // The last segment drawn may have been a rapid, which leaves its dashes set.
  cairo_set_dash(cr, nullptr, 0, 0);
  // Holes and plunges: a dot at each drilled point, sized by the tool.
  for (const auto& s : analysis.segments) {
    // Plunges of other stages are left out, so a dot marks drilling and not the entry of a milling
    // cut.
    if (s.mode != Mode::Plunge || s.stage != zv::cam::toolpaths::Stage::Drill) continue;
    const Colour c = colour_of(Mode::Plunge);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.8);
    // The radius follows the tool in plate scale, but is at least 1.5 pixels so that small holes
    // stay visible: a 5 mm tool at scale 2 gives 5 pixels.
    cairo_arc(cr, X(s.to[0]), Y(s.to[1]), std::max(1.5, s.owner->tool_diameter / 2 * scale), 0, 6.2832);
    cairo_fill(cr);
  }

  // Legend and figures.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  double lx = margin;
  const double ly = ph - legend / 2.0;
  const std::pair<Mode, const char*> keys[] = {
      {Mode::Cut, "cut"},         {Mode::Finish, "finish"}, {Mode::Bridge, "bridge"}, {Mode::RampOut, "ramp_out"},
      {Mode::Sharpen, "sharpen"}, {Mode::Plunge, "drill"},  {Mode::Rapid, "rapid"}};
  for (const auto& [mode, label] : keys) {
    const Colour c = colour_of(mode);
    // Full opacity here, unlike on the plate, so that the pale rapid colour can be read in the
    // legend.
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 1);
    cairo_rectangle(cr, lx, ly - 10, 24, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, lx + 30, ly);
    cairo_show_text(cr, label);
    // Fixed steps of 130 pixels: the seven entries end at 20 + 910 = 930, and the figures start 20
    // further on.
    lx += 130;
  }
  // The timing is in seconds; this line shows minutes, while report prints the seconds.
  std::string figures = "segments " + std::to_string(analysis.segments.size()) + "   total " +
                        zv::text::fixed(analysis.timing.total / 60, 1) + " min   errors " +
                        std::to_string(analysis.errors.size()) + "   warnings " +
                        std::to_string(analysis.warnings.size());
  cairo_move_to(cr, lx + 20, ly);
  cairo_show_text(cr, figures.c_str());
  // The context goes first and the surface last, since the PNG is written from the surface in
  // between.
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, out.string().c_str());
  cairo_surface_destroy(surface);
}

// Prints one summary line per plate; errors are then listed in full, warnings are just counted.
void report(const std::string& name, const zv::cam::PlateAnalysis& a) {
  std::printf("%s: %zu segments, %s s (drilling %s, milling %s, rapid %s, tool change %s), %zu errors, %zu warnings\n",
              name.c_str(), a.segments.size(), zv::text::fixed(a.timing.total, 1).c_str(),
              zv::text::fixed(a.timing.drilling, 1).c_str(), zv::text::fixed(a.timing.milling, 1).c_str(),
              zv::text::fixed(a.timing.rapid, 1).c_str(), zv::text::fixed(a.timing.tool_change, 1).c_str(),
              a.errors.size(), a.warnings.size());
  for (const auto& e : a.errors) std::printf("  error: %s\n", e.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Value m = zv::cam::default_machine();
    // The smaller part limits are set before normalize_machine, so that the normalised machine
    // used for every plate carries them.
    m["minimum_part_width"] = 30.0;
    m["minimum_part_height"] = 30.0;
    const Value machine = zv::cam::normalize_machine(m);
    if (argc == 4 && std::string(argv[1]) == "--plate") {
      std::FILE* f = std::fopen(argv[2], "rb");
      if (f == nullptr) throw std::runtime_error(std::string("cannot open ") + argv[2]);
      std::string text;
      char buf[65536];
      // Reads in pieces of up to 64 KiB until fread returns 0, so the size of the file need not be
      // known.
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
      // The document goes to the analysis as parsed, with no normalising here, so it must be a
      // normalised plate already.
      const Value plate = zv::json::parse(text);
      const auto a = zv::cam::analyse_plate(plate, machine);
      report(argv[2], a);
      render(plate, a, argv[3]);
      return 0;
    }
    if (argc < 2 || argc > 3) {
      std::fprintf(stderr, "usage: %s OUT_DIR [SAMPLES_ROOT] | --plate PLATE.json OUT.png\n", argv[0]);
      return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::filesystem::path root =
        argc == 3 ? std::filesystem::path(argv[2]) : std::filesystem::path(ZV_SAMPLES_DIR);
    std::filesystem::create_directories(out);
    // An exception from one plate ends the whole run with status 1; images written before it stay
    // in the folder.
    for (const auto& p : zv::cam::kitchen::plates(root, machine)) {
      const auto a = zv::cam::analyse_plate(p.plate, machine);
      report(p.name, a);
      render(p.plate, a, out / (p.name + ".png"));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
