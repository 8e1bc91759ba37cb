/*
 * Puts owning C++ types and throwing functions over the reentrant GEOS C API. Calls go through a
 * context handle that belongs to the running thread, and that context also keeps the latest GEOS
 * error text. A null or error result ends in raise(), which joins that text to the name of the
 * failed step and throws GeosError. New geometries pass through Geometry::adopt(), which checks
 * for null and takes ownership, while raw rings and sequences are handled only inside the
 * builders. Arguments pass through require(), so a missing handle is reported before GEOS sees it.
 */
#include "zelvaro/cam/geos.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace zv::cam::geos {
namespace {

// GEOS keeps the address of this object as the user data of both handlers, so it must stay in one
// place. Deleting the copy operations also rules out implicit moves.
struct ThreadContext {
  GEOSContextHandle_t handle = nullptr;
  std::string last_error;

  ThreadContext() {
    handle = GEOS_init_r();
    GEOSContext_setErrorMessageHandler_r(handle, &ThreadContext::on_error, this);
    GEOSContext_setNoticeMessageHandler_r(handle, &ThreadContext::on_notice, this);
  }
  ~ThreadContext() {
    if (handle != nullptr) GEOS_finish_r(handle);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  // Called from inside GEOS: it must not throw, so it only records the message.
  static void on_error(const char* message, void* self) {
    // Assigning the string can allocate and so throw, and an exception must not unwind through C
    // frames. A null message is stored as empty text, which makes raise() report the step name
    // alone.
    try {
      static_cast<ThreadContext*>(self)->last_error = message != nullptr ? message : "";
    } catch (...) {
    }
  }
  static void on_notice(const char*, void*) {}
};

// The context is built on a thread's first call and torn down when that thread ends, so threads
// never share a handle or an error text.
ThreadContext& thread_context() {
  thread_local ThreadContext ctx;
  return ctx;
}

GEOSContextHandle_t h() { return thread_context().handle; }

// GEOS predicates answer 0, 1 or 2 (exception).
bool predicate(char result, const char* what) {
  if (result == 2) raise(what);
  return result == 1;
}

// The caller owns the returned sequence. With close set, the first point is appended only if the
// last differs from it: four box corners give 5 coordinates, while A, B, C, A stays at 4. An empty
// span is tested first, so front() and back() are not reached for it.
GEOSCoordSequence* make_sequence(std::span<const XY> points, bool close) {
  const bool add_closing = close && !points.empty() && !(points.front() == points.back());
  const unsigned n = static_cast<unsigned>(points.size() + (add_closing ? 1 : 0));
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h(), n, 2);
  if (seq == nullptr) raise("GEOSCoordSeq_create");
  for (unsigned i = 0; i < points.size(); ++i) {
    if (GEOSCoordSeq_setXY_r(h(), seq, i, points[i].x, points[i].y) == 0) {
      // Until it is returned the sequence belongs to this function, so it has to be freed before
      // raise() throws.
      GEOSCoordSeq_destroy_r(h(), seq);
      raise("GEOSCoordSeq_setXY");
    }
  }
  if (add_closing) GEOSCoordSeq_setXY_r(h(), seq, n - 1, points.front().x, points.front().y);
  return seq;
}

GEOSGeometry* make_ring(std::span<const XY> points) {
  GEOSCoordSequence* seq = make_sequence(points, true);
  GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h(), seq);  // takes the sequence, also on failure
  if (ring == nullptr) raise("GEOSGeom_createLinearRing");
  return ring;
}

// Copies the coordinates out and leaves the sequence with its owner. The null test lets callers
// pass the result of GEOSGeom_getCoordSeq_r straight in without checking it themselves.
std::vector<XY> read_sequence(const GEOSCoordSequence* seq) {
  unsigned n = 0;
  if (seq == nullptr || GEOSCoordSeq_getSize_r(h(), seq, &n) == 0) raise("GEOSCoordSeq_getSize");
  std::vector<XY> out(n);
  for (unsigned i = 0; i < n; ++i) {
    if (GEOSCoordSeq_getXY_r(h(), seq, i, &out[i].x, &out[i].y) == 0) raise("GEOSCoordSeq_getXY");
  }
  return out;
}

std::vector<XY> ring_coordinates(const GEOSGeometry* ring) { return read_sequence(GEOSGeom_getCoordSeq_r(h(), ring)); }

// A missing handle is not the same as an empty geometry: the result of empty_polygon() has a
// handle and passes.
const GEOSGeometry* require(const Geometry& g) {
  if (!g) throw GeosError("empty geometry handle");
  return g.get();
}

// GEOS calls this for each coordinate pair. An exception from the user function becomes a 0
// result, which makes the whole transform return null, so adopt() then throws GeosError and the
// original exception's type and text are lost.
int transform_callback(double* x, double* y, void* userdata) {
  try {
    const auto& fn = *static_cast<const std::function<XY(XY)>*>(userdata);
    const XY r = fn(XY{*x, *y});
    *x = r.x;
    *y = r.y;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

Handle context() { return h(); }

// Does not return. With "GEOSArea" and a recorded text "X" the message is "GEOSArea: X". The
// recorded text is cleared once it has been copied, so a later failure that records nothing does
// not repeat it.
void raise(const char* what) {
  auto& ctx = thread_context();
  std::string message = ctx.last_error.empty() ? std::string(what) : std::string(what) + ": " + ctx.last_error;
  ctx.last_error.clear();
  throw GeosError(message);
}

// --- Geometry ---------------------------------------------------------------------------------------------

Geometry Geometry::adopt(GEOSGeom_t* owned) {
  // GEOS constructors and overlay calls signal failure with null, so this one test serves the
  // functions that wrap their result in adopt().
  if (owned == nullptr) raise("GEOS operation failed");
  return Geometry(owned);
}

Geometry::Geometry(Geometry&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}

Geometry& Geometry::operator=(Geometry&& other) noexcept {
  // Without this test a self-move would free the geometry and then store the freed pointer again.
  if (this != &other) {
    if (ptr_ != nullptr) GEOSGeom_destroy_r(h(), ptr_);
    ptr_ = std::exchange(other.ptr_, nullptr);
  }
  return *this;
}

// Uses the handle of the thread that runs the destructor, which need not be the thread that built
// the geometry.
Geometry::~Geometry() {
  if (ptr_ != nullptr) GEOSGeom_destroy_r(h(), ptr_);
}

// After this the caller must free the pointer or hand it to a GEOS call that takes ownership.
GEOSGeom_t* Geometry::release() { return std::exchange(ptr_, nullptr); }

Geometry Geometry::clone() const { return adopt(GEOSGeom_clone_r(h(), require(*this))); }

// The GEOS type id is cast without a table, so the enumerators of Type must have the same numbers
// as the GEOS ids.
Type Geometry::type() const {
  const int id = GEOSGeomTypeId_r(h(), require(*this));
  if (id < 0) raise("GEOSGeomTypeId");
  return static_cast<Type>(id);
}

bool Geometry::empty() const { return predicate(GEOSisEmpty_r(h(), require(*this)), "GEOSisEmpty"); }

bool Geometry::valid() const { return predicate(GEOSisValid_r(h(), require(*this)), "GEOSisValid"); }

std::string Geometry::invalid_reason() const {
  char* text = GEOSisValidReason_r(h(), require(*this));
  if (text == nullptr) raise("GEOSisValidReason");
  std::string out(text);
  // The text was allocated by GEOS and has to go back through GEOSFree_r, not free() or delete.
  GEOSFree_r(h(), text);
  return out;
}

double Geometry::area() const {
  double a = 0;
  if (GEOSArea_r(h(), require(*this), &a) == 0) raise("GEOSArea");
  return a;
}

double Geometry::length() const {
  double l = 0;
  if (GEOSLength_r(h(), require(*this), &l) == 0) raise("GEOSLength");
  return l;
}

Bounds Geometry::bounds() const {
  Bounds b;
  // An empty geometry has no extent, so it is refused here instead of returning a box that callers
  // could mistake for a real one.
  if (empty()) throw GeosError("bounds of an empty geometry");
  if (GEOSGeom_getExtent_r(h(), require(*this), &b.minx, &b.miny, &b.maxx, &b.maxy) == 0) {
    raise("GEOSGeom_getExtent");
  }
  return b;
}

std::size_t Geometry::num_parts() const {
  const int n = GEOSGetNumGeometries_r(h(), require(*this));
  if (n < 0) raise("GEOSGetNumGeometries");
  return static_cast<std::size_t>(n);
}

// GEOS returns a pointer into the parent geometry. It is cloned because adopting it directly would
// free the same part twice.
Geometry Geometry::part(std::size_t n) const {
  const GEOSGeometry* p = GEOSGetGeometryN_r(h(), require(*this), static_cast<int>(n));
  if (p == nullptr) raise("GEOSGetGeometryN");
  return adopt(GEOSGeom_clone_r(h(), p));
}

// For a polygon this returns the shell only; holes are reached through rings(). An empty polygon
// gives an empty list, and multi-part types throw.
std::vector<XY> Geometry::coordinates() const {
  switch (type()) {
    case Type::Point:
    case Type::LineString:
    case Type::LinearRing:
      return read_sequence(GEOSGeom_getCoordSeq_r(h(), require(*this)));
    case Type::Polygon: {
      if (empty()) return {};
      const GEOSGeometry* shell = GEOSGetExteriorRing_r(h(), require(*this));
      if (shell == nullptr) raise("GEOSGetExteriorRing");
      return ring_coordinates(shell);
    }
    default:
      throw GeosError("coordinates of a multi-geometry");
  }
}

// The shell comes first and the holes follow, an order oriented_polygon() depends on. An empty
// polygon yields no rings at all, so front() may be used only after an empty() check.
std::vector<std::vector<XY>> Geometry::rings() const {
  if (type() != Type::Polygon) throw GeosError("rings of a non-polygon");
  std::vector<std::vector<XY>> out;
  if (empty()) return out;
  const GEOSGeometry* shell = GEOSGetExteriorRing_r(h(), require(*this));
  if (shell == nullptr) raise("GEOSGetExteriorRing");
  out.push_back(ring_coordinates(shell));
  const int holes = GEOSGetNumInteriorRings_r(h(), require(*this));
  if (holes < 0) raise("GEOSGetNumInteriorRings");
  for (int i = 0; i < holes; ++i) {
    const GEOSGeometry* ring = GEOSGetInteriorRingN_r(h(), require(*this), i);
    if (ring == nullptr) raise("GEOSGetInteriorRingN");
    out.push_back(ring_coordinates(ring));
  }
  return out;
}

std::string Geometry::wkt() const {
  GEOSWKTWriter* writer = GEOSWKTWriter_create_r(h());
  if (writer == nullptr) raise("GEOSWKTWriter_create");
  GEOSWKTWriter_setTrim_r(h(), writer, 1);
  char* text = GEOSWKTWriter_write_r(h(), writer, require(*this));
  GEOSWKTWriter_destroy_r(h(), writer);
  if (text == nullptr) raise("GEOSWKTWriter_write");
  std::string out(text);
  GEOSFree_r(h(), text);
  return out;
}

// --- builders ---------------------------------------------------------------------------------------------

Geometry point(double x, double y) { return Geometry::adopt(GEOSGeom_createPointFromXY_r(h(), x, y)); }

Geometry line_string(std::span<const XY> points) {
  return Geometry::adopt(GEOSGeom_createLineString_r(h(), make_sequence(points, false)));
}

Geometry polygon(std::span<const XY> shell) { return polygon(shell, {}); }

Geometry polygon(std::span<const XY> shell, std::span<const std::vector<XY>> holes) {
  GEOSGeometry* outer = make_ring(shell);
  std::vector<GEOSGeometry*> inner;
  // Reserving first means push_back cannot reallocate and throw after make_ring() has succeeded,
  // which would leave that ring outside both outer and inner and leak it.
  inner.reserve(holes.size());
  try {
    // If a later hole fails, the catch block frees the shell and the holes made so far, since no
    // polygon owns them yet.
    for (const auto& hole : holes) inner.push_back(make_ring(hole));
  } catch (...) {
    GEOSGeom_destroy_r(h(), outer);
    for (auto* r : inner) GEOSGeom_destroy_r(h(), r);
    throw;
  }
  // From this call on the rings belong to GEOS and must not be freed here; only the pointer array
  // stays with inner.
  return Geometry::adopt(GEOSGeom_createPolygon_r(h(), outer, inner.empty() ? nullptr : inner.data(),
                                                  static_cast<unsigned>(inner.size())));
}

Geometry box(const Bounds& b) {
  // Counter-clockwise from the lower left corner. The fifth, closing point is added by
  // make_ring().
  const XY pts[] = {{b.minx, b.miny}, {b.maxx, b.miny}, {b.maxx, b.maxy}, {b.minx, b.maxy}};
  return polygon(pts);
}

Geometry empty_polygon() { return Geometry::adopt(GEOSGeom_createEmptyPolygon_r(h())); }

// --- overlay ----------------------------------------------------------------------------------------------

Geometry intersection(const Geometry& a, const Geometry& b) {
  return Geometry::adopt(GEOSIntersection_r(h(), require(a), require(b)));
}
Geometry union_of(const Geometry& a, const Geometry& b) {
  return Geometry::adopt(GEOSUnion_r(h(), require(a), require(b)));
}
Geometry difference(const Geometry& a, const Geometry& b) {
  return Geometry::adopt(GEOSDifference_r(h(), require(a), require(b)));
}
Geometry sym_difference(const Geometry& a, const Geometry& b) {
  return Geometry::adopt(GEOSSymDifference_r(h(), require(a), require(b)));
}
Geometry unary_union(const Geometry& a) { return Geometry::adopt(GEOSUnaryUnion_r(h(), require(a))); }

Geometry collection(std::vector<Geometry> parts) {
  std::vector<GEOSGeometry*> raw;
  raw.reserve(parts.size());
  // Emptying each wrapper keeps the destructors of parts from freeing geometries that the
  // collection takes over.
  for (auto& p : parts) raw.push_back(p.release());
  GEOSGeometry* out = GEOSGeom_createCollection_r(h(), GEOS_GEOMETRYCOLLECTION, raw.empty() ? nullptr : raw.data(),
                                                  static_cast<unsigned>(raw.size()));
  if (out == nullptr) {
    for (auto* p : raw) GEOSGeom_destroy_r(h(), p);
    raise("GEOSGeom_createCollection");
  }
  return Geometry::adopt(out);
}

// The cap and join values are cast straight to int, so those enumerators must carry the GEOS
// numbers.
Geometry buffer(const Geometry& g, double width, const BufferStyle& style) {
  return Geometry::adopt(GEOSBufferWithStyle_r(h(), require(g), width, style.quadrant_segments,
                                               static_cast<int>(style.cap), static_cast<int>(style.join),
                                               style.mitre_limit));
}

bool intersects(const Geometry& a, const Geometry& b) {
  return predicate(GEOSIntersects_r(h(), require(a), require(b)), "GEOSIntersects");
}
// Unlike contains(), this also accepts a b that lies wholly on the boundary of a, such as a point
// on a polygon's edge.
bool covers(const Geometry& a, const Geometry& b) {
  return predicate(GEOSCovers_r(h(), require(a), require(b)), "GEOSCovers");
}
bool contains(const Geometry& a, const Geometry& b) {
  return predicate(GEOSContains_r(h(), require(a), require(b)), "GEOSContains");
}
bool within(const Geometry& a, const Geometry& b) {
  return predicate(GEOSWithin_r(h(), require(a), require(b)), "GEOSWithin");
}
double distance(const Geometry& a, const Geometry& b) {
  double d = 0;
  if (GEOSDistance_r(h(), require(a), require(b), &d) == 0) raise("GEOSDistance");
  return d;
}
Geometry interpolate(const Geometry& line, double d) {
  return Geometry::adopt(GEOSInterpolate_r(h(), require(line), d));
}
// Compares vertex by vertex in order, so the same square started from another corner does not
// count as equal. The tolerance applies to the coordinates.
bool equals_exact(const Geometry& a, const Geometry& b, double tolerance) {
  return predicate(GEOSEqualsExact_r(h(), require(a), require(b), tolerance), "GEOSEqualsExact");
}

// Fewer than three points have no direction and answer false instead of raising. Open input is
// accepted because make_sequence() closes it.
bool is_ccw(std::span<const XY> ring) {
  if (ring.size() < 3) return false;
  GEOSCoordSequence* seq = make_sequence(ring, true);
  char ccw = 0;
  const int ok = GEOSCoordSeq_isCCW_r(h(), seq, &ccw);
  // Freed before the result is tested, so the raise() below cannot leak it.
  GEOSCoordSeq_destroy_r(h(), seq);
  if (ok == 0) raise("GEOSCoordSeq_isCCW");
  return ccw != 0;
}

Geometry oriented_polygon(const Geometry& poly, bool exterior_ccw) {
  if (poly.type() != Type::Polygon) throw GeosError("orientation of a non-polygon");
  if (poly.empty()) return poly.clone();
  auto rings = poly.rings();
  for (std::size_t i = 0; i < rings.size(); ++i) {
    // The shell follows exterior_ccw and the holes take the opposite direction. With true, ring 0
    // wants true == true, so counter-clockwise, and ring 1 wants false == true, so clockwise.
    const bool want_ccw = (i == 0) == exterior_ccw;
    // rings() returns closed rings, and reversing one keeps it closed because its first and last
    // points are the same.
    if (is_ccw(rings[i]) != want_ccw) std::reverse(rings[i].begin(), rings[i].end());
  }
  return polygon(rings.front(), std::span<const std::vector<XY>>(rings).subspan(1));
}

// --- transforms -------------------------------------------------------------------------------------------

Geometry map_coordinates(const Geometry& g, const std::function<XY(XY)>& fn) {
  // The cast only satisfies the void* parameter; transform_callback() turns it back into a const
  // function. GEOS finishes with it before returning, so a temporary made from a lambda lives long
  // enough.
  auto* userdata = const_cast<std::function<XY(XY)>*>(&fn);
  return Geometry::adopt(GEOSGeom_transformXY_r(h(), require(g), &transform_callback, userdata));
}

Geometry translate(const Geometry& g, double dx, double dy) {
  return map_coordinates(g, [dx, dy](XY p) { return XY{p.x + dx, p.y + dy}; });
}

XY rotate_point(XY p, double degrees) {
  // The right angles are exact: no cos/sin residue.
  double a = std::fmod(degrees, 360.0);
  // fmod keeps the sign, so -90 stays -90 and becomes 270 here, turning (1, 0) into (0, -1). 450
  // reduces to 90 and gives (0, 1).
  if (a < 0) a += 360.0;
  if (a == 0.0) return p;
  if (a == 90.0) return {-p.y, p.x};
  if (a == 180.0) return {-p.x, -p.y};
  if (a == 270.0) return {p.y, -p.x};
  const double r = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(r);
  const double s = std::sin(r);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

Geometry rotate(const Geometry& g, double degrees) {
  return map_coordinates(g, [degrees](XY p) { return rotate_point(p, degrees); });
}

// --- prepared ---------------------------------------------------------------------------------------------

Prepared::Prepared(const Geometry& source) {
  // The prepared form refers to the source geometry instead of copying it, so the source must
  // outlive this object.
  ptr_ = GEOSPrepare_r(h(), require(source));
  if (ptr_ == nullptr) raise("GEOSPrepare");
}

Prepared::Prepared(Prepared&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}

Prepared& Prepared::operator=(Prepared&& other) noexcept {
  if (this != &other) {
    if (ptr_ != nullptr) GEOSPreparedGeom_destroy_r(h(), ptr_);
    ptr_ = std::exchange(other.ptr_, nullptr);
  }
  return *this;
}

Prepared::~Prepared() {
  if (ptr_ != nullptr) GEOSPreparedGeom_destroy_r(h(), ptr_);
}

bool Prepared::covers(const Geometry& g) const {
  return predicate(GEOSPreparedCovers_r(h(), ptr_, require(g)), "GEOSPreparedCovers");
}
bool Prepared::contains(const Geometry& g) const {
  return predicate(GEOSPreparedContains_r(h(), ptr_, require(g)), "GEOSPreparedContains");
}
bool Prepared::intersects(const Geometry& g) const {
  return predicate(GEOSPreparedIntersects_r(h(), ptr_, require(g)), "GEOSPreparedIntersects");
}

}  // namespace zv::cam::geos
