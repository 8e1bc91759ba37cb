/*
 * Builds the text of a DXF drawing in memory. The drawing methods all append through pair() to one
 * shared body and return the same object, so calls can be chained and entities appear in call
 * order. str() puts the frame around a copy of the body, so more entities can be added after it
 * and it can be called again.
 */
#pragma once
// A tiny writer of sheet drawings for the import tests: entities are added as group pairs and the text is
// framed with a millimetre header and an ENTITIES section.

#include <string>
#include <utility>
#include <vector>

#include "zelvaro/text/number_format.h"

namespace zv::cam::fixtures {

struct P {
  double x;
  double y;
};

class SheetText {
 public:
  // The value is written as it stands; a line break inside it would shift all the code and value
  // lines after it.
  SheetText& pair(int code, const std::string& value) {
    body_ += std::to_string(code) + "\n" + value + "\n";
    return *this;
  }
  static std::string num(double v) { return zv::text::py_float_repr(v); }

  // Group 90 holds the point count and 70 the closed flag, so the first point need not be repeated
  // at the end.
  SheetText& lwpolyline(const std::string& layer, const std::vector<P>& pts, bool closed = true) {
    pair(0, "LWPOLYLINE").pair(8, layer).pair(90, std::to_string(pts.size())).pair(70, closed ? "1" : "0");
    for (const auto& p : pts) pair(10, num(p.x)).pair(20, num(p.y));
    return *this;
  }
  // Here each point is an entity of its own, so SEQEND has to mark the end of the list.
  SheetText& polyline(const std::string& layer, const std::vector<P>& pts, bool closed = true) {
    pair(0, "POLYLINE").pair(8, layer).pair(66, "1").pair(70, closed ? "1" : "0");
    for (const auto& p : pts) pair(0, "VERTEX").pair(8, layer).pair(10, num(p.x)).pair(20, num(p.y));
    return pair(0, "SEQEND");
  }
  SheetText& rect(const std::string& layer, double x, double y, double w, double h) {
    return lwpolyline(layer, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
  }
  // Group 40 is the radius: a diameter of 35 is written as 17.5.
  SheetText& circle(const std::string& layer, double x, double y, double diameter) {
    return pair(0, "CIRCLE").pair(8, layer).pair(10, num(x)).pair(20, num(y)).pair(40, num(diameter / 2));
  }
  SheetText& line(const std::string& layer, P a, P b) {
    return pair(0, "LINE").pair(8, layer).pair(10, num(a.x)).pair(20, num(a.y)).pair(11, num(b.x)).pair(21, num(b.y));
  }
  SheetText& text(const std::string& layer, double x, double y, const std::string& value) {
    return pair(0, "TEXT").pair(8, layer).pair(10, num(x)).pair(20, num(y)).pair(1, value);
  }
  // The sheet outline of a w x h plate.
  SheetText& sheet(double w = 2800, double h = 2070) { return rect("PLYTA", 0, 0, w, h); }

  std::string str() const {
    return "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" + body_ +
           "0\nENDSEC\n0\nEOF\n";
  }

 private:
  std::string body_;
};

}  // namespace zv::cam::fixtures
