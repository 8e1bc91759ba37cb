#pragma once
// Small RAII layer over the reentrant GEOS C API.
//
// Every thread gets its own GEOS context (created on first use). The context's error handler records the
// message, and every wrapper call that GEOS reports as failed throws GeosError with it. Code that needs a GEOS
// function not wrapped here calls the `_r` function with context() and hands the result to Geometry::adopt,
// which takes ownership and throws when GEOS returned null.

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct GEOSGeom_t;
struct GEOSPrepGeom_t;
struct GEOSContextHandle_HS;

namespace zv::cam::geos {

using Handle = GEOSContextHandle_HS*;

// A failure reported by the geometry engine (an internal error, never a user message).
class GeosError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The calling thread's GEOS context.
Handle context();

// Throws GeosError carrying the last message GEOS reported on this thread (or `what` when there is none).
[[noreturn]] void raise(const char* what);

struct XY {
  double x = 0;
  double y = 0;
  friend bool operator==(const XY&, const XY&) = default;
};

struct Bounds {
  double minx = 0;
  double miny = 0;
  double maxx = 0;
  double maxy = 0;
};

enum class Type {
  Point = 0,
  LineString = 1,
  LinearRing = 2,
  Polygon = 3,
  MultiPoint = 4,
  MultiLineString = 5,
  MultiPolygon = 6,
  Collection = 7,
};

// Owning handle of one GEOS geometry. Move-only; copy explicitly with clone().
class Geometry {
 public:
  Geometry() = default;
  // Takes ownership of `owned`; throws GeosError when it is null (the GEOS call failed).
  static Geometry adopt(GEOSGeom_t* owned);

  Geometry(Geometry&& other) noexcept;
  Geometry& operator=(Geometry&& other) noexcept;
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;
  ~Geometry();

  explicit operator bool() const { return ptr_ != nullptr; }
  GEOSGeom_t* get() const { return ptr_; }
  GEOSGeom_t* release();
  Geometry clone() const;

  Type type() const;
  bool empty() const;
  bool valid() const;
  std::string invalid_reason() const;
  double area() const;
  double length() const;
  // Bounding box; throws GeosError for an empty geometry.
  Bounds bounds() const;
  std::size_t num_parts() const;
  // Copy of the n-th part of a multi-geometry or collection (the geometry itself for a single one).
  Geometry part(std::size_t n) const;
  // Coordinates of a point, line string or ring; the exterior ring of a polygon.
  std::vector<XY> coordinates() const;
  // Rings of a polygon: the exterior first, then the holes.
  std::vector<std::vector<XY>> rings() const;
  std::string wkt() const;

 private:
  explicit Geometry(GEOSGeom_t* owned) : ptr_(owned) {}
  GEOSGeom_t* ptr_ = nullptr;
};

// Builders. Coordinates are taken as given; polygon() and ring-based builders close the ring themselves
// when the last point differs from the first.
Geometry point(double x, double y);
Geometry line_string(std::span<const XY> points);
Geometry polygon(std::span<const XY> shell);
Geometry polygon(std::span<const XY> shell, std::span<const std::vector<XY>> holes);
Geometry box(const Bounds& b);
Geometry empty_polygon();

// Overlay and construction.
Geometry intersection(const Geometry& a, const Geometry& b);
Geometry union_of(const Geometry& a, const Geometry& b);
Geometry difference(const Geometry& a, const Geometry& b);
Geometry sym_difference(const Geometry& a, const Geometry& b);
Geometry unary_union(const Geometry& a);
Geometry collection(std::vector<Geometry> parts);  // takes ownership of the parts

enum class Join { Round = 1, Mitre = 2, Bevel = 3 };
enum class Cap { Round = 1, Flat = 2, Square = 3 };
struct BufferStyle {
  int quadrant_segments = 8;
  Join join = Join::Round;
  Cap cap = Cap::Round;
  double mitre_limit = 5.0;
};
Geometry buffer(const Geometry& g, double width, const BufferStyle& style = {});

// Predicates and measures.
bool intersects(const Geometry& a, const Geometry& b);
bool covers(const Geometry& a, const Geometry& b);
bool contains(const Geometry& a, const Geometry& b);
bool within(const Geometry& a, const Geometry& b);
double distance(const Geometry& a, const Geometry& b);
// Point at the given distance along a line string.
Geometry interpolate(const Geometry& line, double distance);
// Exact equality of structure and coordinates.
bool equals_exact(const Geometry& a, const Geometry& b, double tolerance = 0.0);

// Orientation of a closed ring given as coordinates (counter-clockwise when y points up).
bool is_ccw(std::span<const XY> ring);
// Polygon with its exterior ring counter-clockwise (or clockwise) and its holes the other way.
Geometry oriented_polygon(const Geometry& polygon, bool exterior_ccw = true);

// A copy with every coordinate mapped through `fn`; vertex order and ring sense are kept.
Geometry map_coordinates(const Geometry& g, const std::function<XY(XY)>& fn);
Geometry translate(const Geometry& g, double dx, double dy);
// Rotation about (0, 0) by `degrees` (counter-clockwise); the right angles map coordinates exactly.
Geometry rotate(const Geometry& g, double degrees);
XY rotate_point(XY p, double degrees);

// Prepared geometry for repeated predicates against one geometry. The source must outlive it.
class Prepared {
 public:
  explicit Prepared(const Geometry& source);
  Prepared(Prepared&& other) noexcept;
  Prepared& operator=(Prepared&& other) noexcept;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared();

  bool covers(const Geometry& g) const;
  bool contains(const Geometry& g) const;
  bool intersects(const Geometry& g) const;

 private:
  const GEOSPrepGeom_t* ptr_ = nullptr;
};

}  // namespace zv::cam::geos
